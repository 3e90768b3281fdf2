// A ByteSource that keeps the small reads made through it, so that a second
// walk over the same headers is served from memory instead of the file: the
// deep inspection walks first, then the fixed reader asks for the same bytes.
#pragma once

#include <cstring>
#include <vector>

#include "brevolt/audio_file.h"

namespace brevolt {

class ReplaySource final : public ByteSource {
 public:
  explicit ReplaySource(ByteSource& source) : source_(source) {}

  [[nodiscard]] std::int64_t Size() const override { return source_.Size(); }
  [[nodiscard]] ReadSizes HeaderReads() const override {
    return source_.HeaderReads();
  }

  void ReadAt(std::int64_t offset, std::uint8_t* into,
              std::size_t count) override {
    const auto end = offset + static_cast<std::int64_t>(count);
    for (const Kept& kept : kept_) {
      if (offset >= kept.offset &&
          end <= kept.offset + static_cast<std::int64_t>(kept.bytes.size())) {
        std::memcpy(into, kept.bytes.data() + (offset - kept.offset), count);
        return;
      }
    }
    source_.ReadAt(offset, into, count);
    if (count <= kMaxKeptRead && kept_.size() < kMaxKeptReads &&
        keptBytes_ + count <= kMaxKeptBytes) {
      kept_.push_back({offset, std::vector<std::uint8_t>(into, into + count)});
      keptBytes_ += count;
    }
  }

 private:
  // The headers' reads (the first 4 KiB, the next ones of up to 64 KiB and
  // a header) are few; bulk reads (runs of zeros, tails) are passed through
  // without being kept, and what is kept is bounded whatever the file.
  static constexpr std::size_t kMaxKeptRead = std::size_t{64} * 1024 + 64;
  static constexpr std::size_t kMaxKeptReads = 32;
  static constexpr std::size_t kMaxKeptBytes = std::size_t{256} * 1024;

  struct Kept {
    std::int64_t offset;
    std::vector<std::uint8_t> bytes;
  };

  ByteSource& source_;
  std::vector<Kept> kept_;
  std::size_t keptBytes_ = 0;
};

}  // namespace brevolt
