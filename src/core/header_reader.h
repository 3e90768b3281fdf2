// Reads the small pieces of a file that the structure walks need, fetching
// the bytes after them with them where the caller says so, so that a file
// costs one read, or two where its headers run past the first one. The
// walks ask for headers, the format and ds64 bodies and runs of zero bytes;
// audio comes along only inside those reads' bounded read-ahead.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brevolt/audio_file.h"

namespace brevolt {

class HeaderReader {
 public:
  explicit HeaderReader(ByteSource& source)
      : source_(source), size_(source.Size()) {}

  // Copies `count` bytes at `offset` into `into`. When the bytes are not at
  // hand, reads them and up to `lookahead` bytes after them in one call.
  void Read(std::int64_t offset, std::uint8_t* into, std::size_t count,
            std::size_t lookahead = 0) {
    const auto end = offset + static_cast<std::int64_t>(count);
    if (offset < start_ || end > start_ + static_cast<std::int64_t>(held_)) {
      const auto extra = static_cast<std::size_t>(std::clamp<std::int64_t>(
          size_ - end, 0, static_cast<std::int64_t>(lookahead)));
      held_ = count + extra;
      if (held_ > sizeof(small_) && large_.size() < held_) {
        large_.resize(held_);
      }
      source_.ReadAt(offset, Cache(), held_);
      start_ = offset;
    }
    std::memcpy(into, Cache() + (offset - start_), count);
  }

 private:
  std::uint8_t* Cache() {
    return held_ <= sizeof(small_) ? small_ : large_.data();
  }

  ByteSource& source_;
  std::int64_t size_;
  std::int64_t start_ = 0;
  std::size_t held_ = 0;  // bytes at start_ in the cache
  // The first read of a local file and of most on a share fits here, so a
  // file's headers cost no allocation; longer reads go to large_.
  std::uint8_t small_[4096];
  std::vector<std::uint8_t> large_;
};

// The end of the run of zero bytes at `from`, looked for up to `limit`: the
// offset of the first byte that is not zero, or `limit`. A run of zero bytes
// reads as empty chunks with an all-zero id; a long one (a preallocated
// recording that was never filled) is read in blocks rather than eight bytes
// at a time. The first block is small and each doubles only while the zeros
// go on, so the bytes read stay in proportion to the bytes passed, whether
// the run is eight bytes or a gigabyte. The blocks go through `reader`, so
// the header after a short run is already at hand.
inline std::int64_t ZeroRunEnd(HeaderReader& reader, std::int64_t from,
                               std::int64_t limit) {
  constexpr std::int64_t kFirstBlock = 64;
  constexpr std::int64_t kLargestBlock = std::int64_t{64} * 1024;
  std::vector<std::uint8_t> block;
  std::int64_t blockSize = kFirstBlock;
  std::int64_t at = from;
  while (at < limit) {
    const std::int64_t count = std::min(blockSize, limit - at);
    block.resize(static_cast<std::size_t>(count));
    reader.Read(at, block.data(), block.size());
    const std::int64_t zeros =
        std::find_if(block.begin(), block.end(),
                     [](std::uint8_t b) { return b != 0; }) -
        block.begin();
    at += zeros;
    if (zeros < count) break;
    blockSize = std::min(blockSize * 2, kLargestBlock);
  }
  return at;
}

}  // namespace brevolt
