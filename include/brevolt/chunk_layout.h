// The chunk layout of one file: what a lenient walk over its RIFF/RF64
// header and chunk list learns, read once and used by every question asked
// of the file (its deep findings, and the repair of a damaged copy). Chunk
// headers, the format, ds64 and fact bodies, pad bytes and the first bytes
// of the file are read; audio data never is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brevolt/audio_file.h"

namespace brevolt {

using ChunkId = std::array<std::uint8_t, 4>;

// The pad byte after a chunk body of odd size.
enum class PadByte : std::uint8_t {
  kNone,     // the size is even: no pad byte is due
  kZero,     // present and zero
  kNonZero,  // present, not zero
  kMissing,  // the body ends at the end of the file
  kSkipped,  // the next chunk starts right after the body: it was left out
};

struct LayoutChunk {
  ChunkId id{};
  std::int64_t offset = 0;      // of the 8-byte header
  std::uint32_t sizeField = 0;  // the header's size field as stored
  std::uint64_t size = 0;       // the body size it declares (ds64 applied)
  std::int64_t present = 0;     // body bytes that lie inside the file
  PadByte pad = PadByte::kNone;
  // Empty all-zero headers in a row are kept as one entry of this many.
  std::uint64_t repeat = 1;
  // A "data" chunk whose size was never written (0, or 0xFFFFFFFF without
  // ds64) with bytes after it: `present` then counts the bytes to the end of
  // the RIFF, or of the file, as the audio it holds.
  bool sizeUnset = false;

  [[nodiscard]] std::int64_t BodyOffset() const { return offset + 8; }
  [[nodiscard]] bool Whole() const {
    return sizeUnset || static_cast<std::uint64_t>(present) == size;
  }
  // The offset right after the body and its pad byte, as far as present.
  [[nodiscard]] std::int64_t End() const;
};

// The first format chunk.
struct LayoutFormat {
  std::int64_t offset = 0;  // of the chunk header
  std::uint64_t size = 0;   // of the body
  // The first 40 body bytes (those inside the file), zero beyond them.
  TWavFormatExtensibleInfo image;
  std::int64_t imageBytes = 0;  // how many of them the file holds
};

// "48000 Hz, 24-bit PCM, 2 channels", as the programs describe a format.
std::string FormatDescription(const LayoutFormat& format);

// The ds64 chunk of an RF64 or BW64 file.
struct LayoutDs64 {
  std::int64_t offset = 0;  // of the chunk header; 12 where it belongs
  std::uint32_t size = 0;
  bool complete = false;  // its 28 fixed bytes are there
  std::uint64_t riffSize = 0;
  std::uint64_t dataSize = 0;
  std::uint64_t sampleCount = 0;
};

// The first fact chunk.
struct LayoutFact {
  std::int64_t offset = 0;                   // of the chunk header
  std::optional<std::uint32_t> sampleCount;  // absent when the body is short
};

// A file that went through a text-mode (ASCII) transfer, which rewrites
// line ends in the audio as if it were text.
enum class LineEndChange : std::uint8_t {
  kNone,
  kCrAdded,    // every LF became CR LF: the file grew, and can be undone
  kCrRemoved,  // every CR LF became LF: bytes are lost, which cannot be
};

struct LayoutLineEnds {
  LineEndChange change = LineEndChange::kNone;
  // kCrAdded: the CR bytes added, as many as the file is larger than its
  // header says. kCrRemoved: the line feeds in the file, each of which may
  // have lost a CR before it.
  std::int64_t count = 0;
};

// Where the walk over the chunk list stopped.
enum class WalkEnd : std::uint8_t {
  kTooSmall,         // fewer than 12 bytes: no RIFF header
  kNotWave,          // the header is not RIFF/RF64/BW64 ... WAVE
  kFileEnd,          // the chunk list ran to the end of the file
  kTail,             // the bytes from `tail` on form no chunk
  kChunkLeavesFile,  // the last chunk's body runs past the end of the file
};

struct ChunkLayout {
  // At most this many chunks are recorded in `chunks`; the walk goes on
  // past them, counting, so that a hostile file cannot grow memory.
  static constexpr std::size_t kMaxChunks = 4096;

  std::int64_t fileSize = 0;
  std::array<std::uint8_t, 12> header{};  // the file's first 12 bytes
  int headerBytes = 0;                    // of them inside the file
  std::uint32_t riffSizeField = 0;        // bytes 4 to 7 as stored
  std::uint64_t riffSize = 0;             // with ds64 applied
  // The RIFF size was never written (0, 0xFFFFFFFF without ds64, a ds64
  // RIFF size of 0, or a streaming writer's placeholder that runs past the
  // end of the file): the walk then runs to the end of the file.
  bool riffSizeUnset = false;
  // A plain RIFF file past 4 GiB whose 32-bit RIFF and data sizes wrapped:
  // the data chunk holds this many times 2^32 bytes more than its size
  // field says, and `riffSize` and `data->size` are the true sizes.
  std::uint32_t sizesWrapped = 0;
  // Named when the file is not a RIFF WAVE file: "AIFF", "FLAC", ...
  std::string foreignFormat;
  // Not a RIFF file, and its first 4 KiB (or all of it) are zero bytes.
  bool zeroFilled = false;

  std::vector<LayoutChunk> chunks;  // in file order, the first kMaxChunks
  std::uint64_t chunksNotRecorded = 0;

  std::optional<LayoutFormat> format;  // the first format chunk
  std::optional<LayoutChunk> data;     // the first "data" chunk
  std::optional<LayoutDs64> ds64;      // the first ds64 chunk
  std::optional<LayoutFact> fact;      // the first fact chunk
  std::uint32_t formatCount = 0;
  std::uint32_t dataCount = 0;
  std::int64_t secondFormatAt = -1;  // header of the second one, if any
  std::int64_t secondDataAt = -1;

  WalkEnd end = WalkEnd::kFileEnd;
  // The end of the chunk list: of the last chunk walked (with its pad
  // byte), or 12 when there is none.
  std::int64_t listEnd = 0;
  // Bytes after the chunk list that form no chunk: where they start, how
  // many, and whether every byte looked at (at most 64 KiB) is zero.
  std::int64_t tail = 0;
  std::int64_t tailBytes = 0;
  bool tailZero = false;
  // The tail follows the data chunk's audio directly, is whole frames of
  // integer PCM, and goes on where the audio stops about as smoothly as the
  // audio itself moves: most likely audio that a header written earlier in
  // the recording does not count, not junk.
  bool tailContinuesAudio = false;
  // Further RIFF WAVE recordings joined after the first (by cat, or a
  // writer appending to a stream): where each one's header starts. The
  // first of them is the tail.
  std::vector<std::int64_t> recordings;
  // Line ends changed by a text-mode transfer, judged over every byte of
  // the file when its size disagrees with its header.
  LayoutLineEnds lineEnds;

  [[nodiscard]] bool IsRf64() const;  // RF64 or BW64
  // The end of the RIFF chunk that the header declares (a ds64 size near
  // 2^64 saturates).
  [[nodiscard]] std::uint64_t RiffEnd() const {
    return riffSize > UINT64_MAX - 8 ? UINT64_MAX : 8 + riffSize;
  }
};

// Walks the file's header and chunk list leniently: goes on after a fault
// wherever the layout still allows, and stops where it cannot. Reads a
// bounded amount and passes over every data body unread, except in files
// whose header already fails them: audio that runs to the end of the file
// because its size was never written is searched for a further recording's
// header, and a file whose size disagrees with its header is read through
// once for the mark of a text-mode transfer. Raises only what the source
// raises.
ChunkLayout ReadChunkLayout(ByteSource& Source);

}  // namespace brevolt
