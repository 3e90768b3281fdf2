/*
 * Decodes the ds64 chunk of RF64 and BW64 files into a table of 64-bit sizes. ReadDs64 checks the
 * chunk header at offset 12 and reads a bounded body, and Decode fills the table. ChunkSize then
 * hands out sizes as a walk meets chunk headers, marking each entry used, so a second chunk of the
 * same id takes the next entry.
 */
#include "core/rf64.h"

#include <algorithm>
#include <array>

namespace brevolt {

std::uint32_t Ds64Table::ReadableBytes(std::uint64_t size) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(
      size, kDs64FixedPart + std::uint64_t{kMaxDs64Entries} * kDs64EntrySize));
}

Ds64Table Ds64Table::Decode(const std::uint8_t* body, std::uint32_t readable) {
  Ds64Table table;
  table.riffSize_ = LoadU64(body);
  table.dataSize_ = LoadU64(body + 8);
  table.sampleCount_ = LoadU64(body + 16);
  const std::uint32_t declared = LoadU32(body + 24);
  // Decode needs readable of at least kDs64FixedPart; for example, readable 52 holds (52 - 28) /
  // 12 = 2 entries, whatever the table length declares.
  const std::uint32_t fitting = (readable - kDs64FixedPart) / kDs64EntrySize;
  for (std::uint32_t i = 0; i < std::min(declared, fitting); ++i) {
    const std::uint8_t* entry =
        body + kDs64FixedPart + std::size_t{i} * kDs64EntrySize;
    table.entries_.push_back({FourCC(entry), LoadU64(entry + 4), false});
  }
  return table;
}

std::uint64_t Ds64Table::ChunkSize(const FourCC& id, std::uint32_t field) {
  // Any field other than all ones is the real size already.
  if (field != kSizeInDs64) return field;
  if (id == FourCC("data")) return dataSize_;
  for (Entry& entry : entries_) {
    if (!entry.used && entry.id == id) {
      entry.used = true;
      return entry.size;
    }
  }
  // No unused entry with this id is left, so the all-ones field itself is returned.
  return field;
}

std::optional<Ds64Table> ReadDs64(HeaderReader& reader, std::int64_t filesize) {
  std::array<std::uint8_t, kChunkHeader> header{};
  reader.Read(kFirstChunk, header.data(), header.size());
  const std::uint32_t size = LoadU32(header.data() + 4);
  const std::int64_t bodyAt = kFirstChunk + kChunkHeader;
  if (FourCC(header.data()) != FourCC("ds64") || size < kDs64FixedPart ||
      size > static_cast<std::uint64_t>(filesize - bodyAt)) {
    return std::nullopt;
  }
  const std::uint32_t readable = Ds64Table::ReadableBytes(size);
  std::vector<std::uint8_t> body(readable);
  // The next chunk's header comes with the body.
  reader.Read(bodyAt, body.data(), body.size(),
              readable == size ? (size & 1) + kChunkHeader : 0);
  return Ds64Table::Decode(body.data(), readable);
}

}  // namespace brevolt
