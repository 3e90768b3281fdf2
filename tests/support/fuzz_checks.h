// What the fuzzers check on each input, shared with the regression test that
// runs every input that ever failed. Each returns normally or aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brevolt::test {

// The reader over arbitrary bytes: it either passes with a record that lies
// inside the file, or raises EWavFileError with a known code and a position
// inside the file. Nothing else may escape.
void CheckAudioBytes(const std::uint8_t* data, std::size_t size);

// The deep inspection over arbitrary bytes: it returns, with findings whose
// ids, severities and offsets are known and inside the file, a layout that
// stays within its bounds, and the same fixed verdict the reader gives on
// its own.
void CheckDeepBytes(const std::uint8_t* data, std::size_t size);

// Carving over an arbitrary image, with and without a format for audio
// without a header (the first byte chooses which): it returns, with
// carvings in order whose ranges and copies lie inside the image, and
// copies whose pieces add up to their size.
void CheckCarveBytes(const std::uint8_t* data, std::size_t size);

// VersionToNumber over arbitrary text: a number or EConvertError, the same
// every time.
void CheckVersionText(const std::uint8_t* data, std::size_t size);

}  // namespace brevolt::test
