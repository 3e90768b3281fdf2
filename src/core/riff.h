// The byte rules of RIFF, RF64 and BW64 files, in one place for every walk
// over them (the fixed reader, the chunk layout) and for the copies salvage
// writes: where the chunk list starts, how ids and sizes are stored, which
// size stands for "look in ds64", how the ds64 body is laid out, and which
// ids count as printable. Every field is decoded byte by byte, little-endian,
// whatever the machine.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace brevolt {

// "RIFF", the RIFF size, "WAVE": the chunk list starts after them.
inline constexpr std::int64_t kFirstChunk = 12;
// A chunk header: the id and the 32-bit body size.
inline constexpr std::int64_t kChunkHeader = 8;
// The first read of a file takes the source's HeaderReads().first bytes,
// so that every header before the audio comes with it: one read for almost
// every file, one round trip on a share. Both walks make this same first
// read, so the fixed reader run after the layout walk is served it from
// memory. A chunk header not at hand comes with HeaderReads().next bytes
// after it.

// A 32-bit size of all ones in an RF64 or BW64 file: the real size is in ds64.
inline constexpr std::uint32_t kSizeInDs64 = 0xFFFFFFFF;
// The ds64 body: RIFF size, data size and sample count (64 bits each), the
// table length, then entries of an id and a 64-bit size.
inline constexpr std::uint32_t kDs64FixedPart = 28;
inline constexpr std::uint32_t kDs64EntrySize = 12;
// Real files carry a handful of entries; more than this are not looked at,
// so a hostile table length cannot make a walk hold much memory.
inline constexpr std::uint32_t kMaxDs64Entries = 4096;

inline std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t LoadU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LoadU32(p)) |
         (static_cast<std::uint64_t>(LoadU32(p + 4)) << 32);
}

inline std::string StoreU16(std::uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

inline std::string StoreU32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return bytes;
}

inline std::string StoreU64(std::uint64_t value) {
  return StoreU32(static_cast<std::uint32_t>(value & 0xFFFFFFFF)) +
         StoreU32(static_cast<std::uint32_t>(value >> 32));
}

// A ds64 chunk without a table, as copies write it: the RIFF and data
// sizes and the sample count.
inline std::string Ds64Chunk(std::uint64_t riffSize, std::uint64_t dataSize,
                             std::uint64_t sampleCount) {
  return "ds64" + StoreU32(kDs64FixedPart) + StoreU64(riffSize) +
         StoreU64(dataSize) + StoreU64(sampleCount) + StoreU32(0);
}

// A chunk id: four bytes, compared exactly.
struct FourCC {
  std::array<std::uint8_t, 4> bytes{};

  explicit FourCC(const std::uint8_t* p) { std::copy_n(p, 4, bytes.begin()); }
  // From a literal such as "fmt "; the terminating zero is not part of it.
  explicit consteval FourCC(const char (&text)[5])
      : bytes{static_cast<std::uint8_t>(text[0]),
              static_cast<std::uint8_t>(text[1]),
              static_cast<std::uint8_t>(text[2]),
              static_cast<std::uint8_t>(text[3])} {}

  bool operator==(const FourCC&) const = default;
};

// "RIFF", or "RF64"/"BW64", which have the same layout with ds64 sizes.
inline bool IsRf64Id(const FourCC& id) {
  return id == FourCC("RF64") || id == FourCC("BW64");
}
inline bool IsContainerId(const FourCC& id) {
  return id == FourCC("RIFF") || IsRf64Id(id);
}

// Data sizes that writers streaming into a pipe put in the header because
// they cannot seek back to write the real one: sox and espeak-ng write
// 0x7FFFF000, GStreamer's wavenc 0x7FFF0000 (each with a RIFF size to
// match). A data chunk declaring one of them that runs past the end of the
// file was never finalised, not cut short.
inline constexpr std::array<std::uint32_t, 2> kPlaceholderDataSizes = {
    0x7FFFF000, 0x7FFF0000};

inline bool IsPlaceholderDataSize(std::uint32_t size) {
  return std::find(kPlaceholderDataSizes.begin(), kPlaceholderDataSizes.end(),
                   size) != kPlaceholderDataSizes.end();
}

inline bool IsPrintableByte(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// RIFF ids are four printable ASCII characters, not led by a space.
inline bool IsPrintableId(const std::uint8_t* id) {
  return id[0] != ' ' && std::all_of(id, id + 4, IsPrintableByte);
}

// Ids that WAV writers put in their files. A chunk header with one of them
// counts as a header even where its size runs past the end of the file (a
// cut chunk), which a header of an unknown id does not.
inline bool IsCommonChunkId(const std::uint8_t* id) {
  static constexpr std::array<std::array<char, 4>, 31> kIds = {{
      {'d', 'a', 't', 'a'}, {'f', 'm', 't', ' '}, {'L', 'I', 'S', 'T'},
      {'f', 'a', 'c', 't'}, {'b', 'e', 'x', 't'}, {'i', 'X', 'M', 'L'},
      {'J', 'U', 'N', 'K'}, {'j', 'u', 'n', 'k'}, {'c', 'u', 'e', ' '},
      {'s', 'm', 'p', 'l'}, {'i', 'd', '3', ' '}, {'I', 'D', '3', ' '},
      {'P', 'A', 'D', ' '}, {'i', 'n', 's', 't'}, {'a', 'c', 'i', 'd'},
      {'c', 'a', 'r', 't'}, {'a', 'x', 'm', 'l'}, {'u', 'm', 'i', 'd'},
      {'l', 'e', 'v', 'l'}, {'m', 'i', 'n', 'f'}, {'e', 'l', 'm', '1'},
      {'r', 'e', 'g', 'n'}, {'_', 'P', 'M', 'X'}, {'D', 'I', 'S', 'P'},
      {'F', 'L', 'L', 'R'}, {'f', 'i', 'l', 'r'}, {'d', 's', '6', '4'},
      {'c', 'h', 'n', 'a'}, {'M', 'D', '5', ' '}, {'p', 'e', 'a', 'k'},
      {'a', 'f', 's', 'p'},
  }};
  return std::any_of(kIds.begin(), kIds.end(), [&](const auto& known) {
    return std::equal(known.begin(), known.end(), id,
                      [](char a, std::uint8_t b) {
                        return static_cast<std::uint8_t>(a) == b;
                      });
  });
}

// An id as the text of a finding or a salvage note: each byte that is not
// printable ASCII shown as '?'.
inline std::string PrintableIdText(const std::uint8_t* id) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    text += IsPrintableByte(id[i]) ? static_cast<char>(id[i]) : '?';
  }
  return text;
}

// Eight bytes at a time where it can: carving asks it of every sector of a
// card.
inline bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  std::size_t at = 0;
  for (; at + 8 <= count; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, 8);
    if (word != 0) return false;
  }
  return std::all_of(bytes + at, bytes + count,
                     [](std::uint8_t b) { return b == 0; });
}

// Whether 12 bytes start a RIFF WAVE recording of its own.
inline bool IsWaveHeader(const std::uint8_t* bytes) {
  return IsContainerId(FourCC(bytes)) && FourCC(bytes + 8) == FourCC("WAVE");
}

}  // namespace brevolt
