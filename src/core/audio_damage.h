// Damage inside the audio that leaves the chunk layout intact, found without
// a reference copy: zeroed sectors, text or another file's header, bytes
// lost or inserted (a slip of the frame alignment), and a 4 KiB block
// written twice. Each rule looks for a mark that storage damage leaves and
// recordings do not: sector boundaries, a sudden change of byte phase, a
// copy whose neighbours differ.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "brevolt/byte_source.h"
#include "brevolt/chunk_layout.h"
#include "brevolt/findings.h"

namespace brevolt {

class AudioDamageFinder {
 public:
  // The audio lies at [start, end) of `source`, which is read again only
  // for the few bytes around a suspect spot.
  AudioDamageFinder(ByteSource& source, const ChunkLayout& layout,
                    std::int64_t start, std::int64_t end);
  AudioDamageFinder(const AudioDamageFinder&) = delete;
  AudioDamageFinder& operator=(const AudioDamageFinder&) = delete;
  ~AudioDamageFinder();

  // The audio's bytes from `offset` on, in order: each call goes on where
  // the last ended, and every call but the first starts on a 4 KiB
  // boundary of the file.
  void Feed(std::int64_t offset, const std::uint8_t* bytes, std::size_t count);
  // The findings, ordered by offset, once every byte was fed.
  std::vector<Finding> Finish();

 private:
  class Rules;
  std::unique_ptr<Rules> rules_;
};

}  // namespace brevolt
