// Random access to the bytes of one file, as the platform layer opens it
// and the walks read it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brevolt {

// How much the walks read at once, where the file lies. Where a read is a
// round trip to a server, the first read takes 4 KiB: every header before
// the audio of the files writers make (the data chunk's header lies at
// byte 36 to 740 in the files of sox, libsndfile, ffmpeg with and without
// bext, GStreamer, flac, lame, mpg123, oggdec, espeak-ng and Python), and a
// recorder's bext with a few KiB of iXML, in one round trip; a header past
// it comes with the next 64 KiB, so that the rest of the headers cost one
// more round trip, not one each. On a local disk, where a read costs
// little and every byte is copied, 1 KiB each time: copying cost more than
// the second or third read of a file with iXML saves (a 4 KiB first read
// cost about 10 % of a warm scan's CPU time, a 64 KiB next one a third).
struct ReadSizes {
  std::size_t first;  // from byte 0
  std::size_t next;   // after a chunk header not at hand
};
inline constexpr ReadSizes kRemoteReads{4096, std::size_t{64} * 1024};
inline constexpr ReadSizes kLocalReads{1024, 1024};

// Random access to the bytes of one file: the reader's only view of it.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  [[nodiscard]] virtual std::int64_t Size() const = 0;
  // How much the walks read at once (see above); a source that does not
  // know where it lies reads as on a server.
  [[nodiscard]] virtual ReadSizes HeaderReads() const { return kRemoteReads; }
  // Reads exactly `count` bytes at `offset`, which the caller has checked
  // lie inside Size(). Raises the platform's error if the system fails.
  virtual void ReadAt(std::int64_t offset, std::uint8_t* into,
                      std::size_t count) = 0;
  // A hint that the bytes from `offset` on are about to be read once, in
  // order: the system may read further ahead. Sources in memory ignore it.
  virtual void AdviseSequential(std::int64_t /*offset*/) {}
  // A hint that `count` bytes from `offset` will be read soon: the system
  // may start reading them now. Sources in memory ignore it.
  virtual void Prefetch(std::int64_t /*offset*/, std::int64_t /*count*/) {}
};

// The bytes of `source` from `offset` on, `size` of them, as a file of its
// own: one recording of several that were joined into one file.
class ByteWindow final : public ByteSource {
 public:
  ByteWindow(ByteSource& source, std::int64_t offset, std::int64_t size)
      : source_(source), offset_(offset), size_(size) {}

  [[nodiscard]] std::int64_t Size() const override { return size_; }
  void ReadAt(std::int64_t offset, std::uint8_t* into,
              std::size_t count) override {
    source_.ReadAt(offset_ + offset, into, count);
  }
  void AdviseSequential(std::int64_t offset) override {
    source_.AdviseSequential(offset_ + offset);
  }
  [[nodiscard]] ReadSizes HeaderReads() const override {
    return source_.HeaderReads();
  }

 private:
  ByteSource& source_;
  std::int64_t offset_;
  std::int64_t size_;
};

}  // namespace brevolt
