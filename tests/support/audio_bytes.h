// What tests read back out of WAV bytes and salvage plans: the audio a file
// holds, the bytes a planned copy holds, and noise that stands for another
// file's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "brevolt/byte_source.h"
#include "brevolt/salvage_plan.h"

namespace brevolt::test {

// The data chunk's bytes that the file holds (ds64 sizes applied); empty
// without a data chunk.
std::string AudioOf(const std::string& file);

// The whole copy that `plan` describes, read from `original`.
std::string CopyOf(const SalvagePlan& plan, ByteSource& original);

// `count` bytes of deterministic noise: compressed or encrypted data, as
// far as the audio rules can tell.
std::string NoiseBytes(std::size_t count, std::uint32_t seed);

}  // namespace brevolt::test
