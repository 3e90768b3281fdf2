// The ds64 chunk of RF64 and BW64 files: the 64-bit sizes that stand in for
// 32-bit size fields holding 0xFFFFFFFF. One decoder for both walks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/header_reader.h"
#include "core/riff.h"

namespace brevolt {

class Ds64Table {
 public:
  // How many bytes of a ds64 body of `size` bytes are read: the fixed part
  // and at most kMaxDs64Entries entries.
  static std::uint32_t ReadableBytes(std::uint64_t size);
  // Decodes the first `readable` bytes of a body (at least kDs64FixedPart):
  // the three sizes, and the entries that the table length declares and
  // those bytes hold.
  static Ds64Table Decode(const std::uint8_t* body, std::uint32_t readable);

  [[nodiscard]] std::uint64_t riffSize() const { return riffSize_; }
  [[nodiscard]] std::uint64_t dataSize() const { return dataSize_; }
  [[nodiscard]] std::uint64_t sampleCount() const { return sampleCount_; }

  [[nodiscard]] std::uint64_t RiffSize(std::uint32_t field) const {
    return field == kSizeInDs64 ? riffSize_ : field;
  }

  // The size of a chunk whose header holds `field`. A "data" chunk takes the
  // table's data size, any other id the first unused entry with its id.
  std::uint64_t ChunkSize(const FourCC& id, std::uint32_t field);

 private:
  struct Entry {
    FourCC id;
    std::uint64_t size;
    bool used;
  };

  std::uint64_t riffSize_ = 0;
  std::uint64_t dataSize_ = 0;
  std::uint64_t sampleCount_ = 0;
  std::vector<Entry> entries_;
};

// Reads the ds64 chunk at offset 12 when it is there, at least 28 bytes long
// and wholly inside the file; empty otherwise.
std::optional<Ds64Table> ReadDs64(HeaderReader& reader, std::int64_t filesize);

}  // namespace brevolt
