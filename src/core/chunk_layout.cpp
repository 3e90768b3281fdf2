// The lenient walk over a file's chunk list. Unlike the fixed reader it does
// not stop at the first fault: it notes what it sees and goes on for as long
// as the chunk sizes still say where the next chunk begins.
#include "brevolt/chunk_layout.h"

#include <algorithm>
#include <cstring>

#include "core/header_reader.h"
#include "core/rf64.h"
#include "core/riff.h"

namespace brevolt {
namespace {

constexpr std::int64_t kHeader = kChunkHeader;
// How much of a tail is fetched at once.
constexpr std::int64_t kBlock = std::int64_t{64} * 1024;
// The bytes at the start of a file looked at to call it all zeros.
constexpr std::int64_t kZeroProbe = 4096;

// An id as part of a format's name: unprintable bytes as '?', without the
// spaces that pad a short id.
std::string IdName(const std::uint8_t* id) {
  std::string name = PrintableIdText(id);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

class Walk {
 public:
  explicit Walk(ByteSource& source)
      : source_(source), reader_(source), size_(source.Size()) {
    layout_.fileSize = size_;
  }

  ChunkLayout Run() {
    layout_.headerBytes =
        static_cast<int>(std::min<std::int64_t>(size_, kFirstChunk));
    if (layout_.headerBytes > 0) {
      reader_.Read(0, layout_.header.data(),
                   static_cast<std::size_t>(layout_.headerBytes),
                   kFirstReadAhead);
    }
    layout_.listEnd = std::min(size_, kFirstChunk);
    if (size_ < kFirstChunk) {
      layout_.end = WalkEnd::kTooSmall;
      return std::move(layout_);
    }
    const std::uint8_t* header = layout_.header.data();
    /* Expecting "RIFF", "RF64" or "BW64" and then "WAVE". */
    if (!IsContainerId(FourCC(header)) ||
        FourCC(header + 8) != FourCC("WAVE")) {
      NameForeignFormat();
      layout_.end = WalkEnd::kNotWave;
      return std::move(layout_);
    }
    layout_.riffSizeField = LoadU32(header + 4);
    ResolveRiffSize();
    WalkChunks();
    return std::move(layout_);
  }

 private:
  [[nodiscard]] bool IsRf64() const {
    return IsRf64Id(FourCC(layout_.header.data()));
  }

  // The RIFF size, with ds64 where RF64 says to look there.
  void ResolveRiffSize() {
    const std::uint32_t field = layout_.riffSizeField;
    const bool fromDs64 = field == kSizeInDs64 && table_.has_value();
    layout_.riffSize = fromDs64 ? table_->RiffSize(field) : field;
    layout_.riffSizeUnset = field == 0 || (field == kSizeInDs64 && !fromDs64);
  }

  // Chunk headers before this offset are taken as chunks whatever they
  // hold; after it (past the RIFF end) only plausible ones are.
  [[nodiscard]] std::int64_t Limit() const {
    if (layout_.riffSizeUnset) return size_;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(size_), layout_.RiffEnd()));
  }

  // Whether the 8 bytes at `header`, found at `at`, read as a chunk header
  // with a printable id whose body fits in the file.
  [[nodiscard]] bool Plausible(const std::uint8_t* header,
                               std::int64_t at) const {
    return IsPrintableId(header) &&
           LoadU32(header + 4) <=
               static_cast<std::uint64_t>(size_ - at - kHeader);
  }

  void NameForeignFormat() {
    const std::uint8_t* h = layout_.header.data();
    const FourCC id(h);
    const FourCC form(h + 8);
    std::string& name = layout_.foreignFormat;
    if (id == FourCC("FORM")) {
      name = form == FourCC("AIFF")   ? "AIFF"
             : form == FourCC("AIFC") ? "AIFF-C"
                                      : "IFF " + IdName(h + 8);
    } else if (id == FourCC("RIFX")) {
      name = "RIFX (big-endian RIFF)";
    } else if (id == FourCC("RIFF") || IsRf64()) {
      name = "RIFF " + IdName(h + 8);
    } else if (id == FourCC("fLaC")) {
      name = "FLAC";
    } else if (id == FourCC("OggS")) {
      name = "Ogg";
    } else if (id == FourCC("caff")) {
      name = "CAF";
    } else if (id == FourCC("riff") && LoadU32(h + 4) == 0x11CF912E) {
      name = "Wave64";
    } else if (h[0] == 'I' && h[1] == 'D' && h[2] == '3') {
      name = "MP3 (ID3 tag)";
    } else if (h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && (h[1] & 0x06) != 0) {
      /* An MPEG audio frame sync with a layer that is not reserved. */
      name = "MP3 (MPEG audio frame)";
    } else if (AllZero(h, kFirstChunk)) {
      std::vector<std::uint8_t> probe(
          static_cast<std::size_t>(std::min(size_, kZeroProbe)));
      source_.ReadAt(0, probe.data(), probe.size());
      layout_.zeroFilled = AllZero(probe.data(), probe.size());
    }
  }

  void WalkChunks() {
    std::int64_t position = kFirstChunk;
    while (position + kHeader <= size_) {
      std::array<std::uint8_t, kHeader> header{};
      reader_.Read(position, header.data(), header.size());
      const std::int64_t limit = Limit();
      if (position >= limit && !Plausible(header.data(), position)) break;
      if (AllZero(header.data(), header.size())) {
        const std::int64_t runEnd = ZeroRunEnd(reader_, position, limit);
        if (runEnd >= limit) break;  // zeros to the end: a tail, not chunks
        const auto headers = (runEnd - position) / kHeader;
        LayoutChunk run;
        run.offset = position;
        run.repeat = static_cast<std::uint64_t>(headers);
        Record(run);
        position += headers * kHeader;
        continue;
      }
      LayoutChunk chunk = ReadChunk(header.data(), position, limit);
      Record(chunk);
      if (!chunk.Whole()) {
        layout_.end = WalkEnd::kChunkLeavesFile;
        layout_.listEnd = size_;
        return;
      }
      position = chunk.End();
    }
    layout_.listEnd = position;
    if (position < size_) ClassifyTail(position);
  }

  LayoutChunk ReadChunk(const std::uint8_t* header, std::int64_t position,
                        std::int64_t limit) {
    LayoutChunk chunk;
    std::copy_n(header, 4, chunk.id.begin());
    const FourCC id(header);
    chunk.offset = position;
    chunk.sizeField = LoadU32(header + 4);
    chunk.size =
        table_ ? table_->ChunkSize(id, chunk.sizeField) : chunk.sizeField;
    const std::int64_t body = chunk.BodyOffset();
    const std::int64_t available = size_ - body;
    chunk.present = static_cast<std::int64_t>(
        std::min<std::uint64_t>(chunk.size, available));
    if (id == FourCC("data")) {
      MarkUnsetDataSize(chunk, limit);
    } else if (id == FourCC("fmt ")) {
      ReadFormat(chunk);
    } else if (id == FourCC("fact") && !layout_.fact) {
      LayoutFact fact;
      fact.offset = position;
      if (chunk.present >= 4) {
        std::array<std::uint8_t, 4> count{};
        reader_.Read(body, count.data(), count.size());
        fact.sampleCount = LoadU32(count.data());
      }
      layout_.fact = fact;
    } else if (id == FourCC("ds64") && !layout_.ds64) {
      ReadDs64(chunk);
    }
    if (chunk.Whole() && !chunk.sizeUnset && (chunk.size & 1) != 0) {
      ReadPad(chunk);
    }
    return chunk;
  }

  // A "data" size of 0 followed by bytes that are no chunk, or of
  // 0xFFFFFFFF outside RF64 with fewer bytes after it, was never written:
  // the data then runs to the end of the RIFF, or of the file.
  void MarkUnsetDataSize(LayoutChunk& chunk, std::int64_t limit) {
    const std::int64_t body = chunk.BodyOffset();
    const std::int64_t audioEnd = body < limit ? limit : size_;
    bool unset = false;
    if (chunk.sizeField == kSizeInDs64 && !table_) {
      // With the RIFF size unwritten too, a recording past 4 GiB runs on
      // past the 32-bit size.
      unset = layout_.riffSizeUnset ||
              chunk.size > static_cast<std::uint64_t>(size_ - body);
    } else if (chunk.sizeField == 0 && chunk.size == 0 && body < audioEnd) {
      std::array<std::uint8_t, kHeader> next{};
      const bool chunkFollows = body + kHeader <= size_ &&
                                (reader_.Read(body, next.data(), next.size()),
                                 Plausible(next.data(), body));
      unset = !chunkFollows;
    }
    if (!unset) return;
    chunk.sizeUnset = true;
    chunk.present = audioEnd - body;
  }

  void ReadFormat(const LayoutChunk& chunk) {
    ++layout_.formatCount;
    if (layout_.format) {
      if (layout_.secondFormatAt < 0) layout_.secondFormatAt = chunk.offset;
      return;
    }
    LayoutFormat format;
    format.offset = chunk.offset;
    format.size = chunk.size;
    format.imageBytes =
        std::min<std::int64_t>(chunk.present, TWavFormatExtensibleInfo::kSize);
    // The pad byte and the next chunk's header come with a short body.
    const std::size_t lookahead =
        static_cast<std::uint64_t>(format.imageBytes) == chunk.size
            ? (chunk.size & 1) + kHeader
            : 0;
    if (format.imageBytes > 0) {
      reader_.Read(chunk.BodyOffset(), format.image.raw.data(),
                   static_cast<std::size_t>(format.imageBytes), lookahead);
    }
    layout_.format = format;
  }

  void ReadDs64(const LayoutChunk& chunk) {
    LayoutDs64 ds64;
    ds64.offset = chunk.offset;
    ds64.size = chunk.sizeField;
    const std::uint32_t readable =
        Ds64Table::ReadableBytes(static_cast<std::uint64_t>(chunk.present));
    if (readable >= kDs64FixedPart) {
      std::vector<std::uint8_t> body(readable);
      reader_.Read(chunk.BodyOffset(), body.data(), body.size(),
                   readable == chunk.size ? (chunk.size & 1) + kHeader : 0);
      Ds64Table table = Ds64Table::Decode(body.data(), readable);
      ds64.complete = true;
      ds64.riffSize = table.riffSize();
      ds64.dataSize = table.dataSize();
      ds64.sampleCount = table.sampleCount();
      if (IsRf64()) {
        table_ = std::move(table);
        ResolveRiffSize();
      }
    }
    layout_.ds64 = ds64;
  }

  // The byte after an odd body: zero, not zero, missing at the end of the
  // file, or left out (the next chunk header starts right there and none
  // starts a byte later).
  void ReadPad(LayoutChunk& chunk) {
    const std::int64_t at =
        chunk.BodyOffset() + static_cast<std::int64_t>(chunk.size);
    if (at >= size_) {
      chunk.pad = PadByte::kMissing;
      return;
    }
    std::array<std::uint8_t, kHeader + 1> next{};
    const auto count =
        static_cast<std::size_t>(std::min<std::int64_t>(size_ - at, 9));
    reader_.Read(at, next.data(), count);
    if (next[0] == 0) {
      chunk.pad = PadByte::kZero;
      return;
    }
    const bool headerHere = count >= kHeader && Plausible(next.data(), at);
    const bool headerAfter =
        count > kHeader && Plausible(next.data() + 1, at + 1);
    chunk.pad =
        headerHere && !headerAfter ? PadByte::kSkipped : PadByte::kNonZero;
  }

  void Record(const LayoutChunk& chunk) {
    const FourCC id(chunk.id.data());
    if (id == FourCC("data")) {
      ++layout_.dataCount;
      if (!layout_.data) {
        layout_.data = chunk;
      } else if (layout_.secondDataAt < 0) {
        layout_.secondDataAt = chunk.offset;
      }
    }
    if (layout_.chunks.size() < ChunkLayout::kMaxChunks) {
      layout_.chunks.push_back(chunk);
    } else {
      ++layout_.chunksNotRecorded;
    }
  }

  // Bytes after the chunk list: zero or not, judged on their first and last
  // 64 KiB.
  void ClassifyTail(std::int64_t from) {
    layout_.end = WalkEnd::kTail;
    layout_.tail = from;
    layout_.tailBytes = size_ - from;
    std::vector<std::uint8_t> block(
        static_cast<std::size_t>(std::min(kBlock, layout_.tailBytes)));
    source_.ReadAt(from, block.data(), block.size());
    bool zero = AllZero(block.data(), block.size());
    if (zero && layout_.tailBytes > kBlock) {
      source_.ReadAt(size_ - kBlock, block.data(), block.size());
      zero = AllZero(block.data(), block.size());
    }
    layout_.tailZero = zero;
  }

  ByteSource& source_;
  HeaderReader reader_;
  std::int64_t size_;
  std::optional<Ds64Table> table_;
  ChunkLayout layout_;
};

}  // namespace

std::int64_t LayoutChunk::End() const {
  std::int64_t end = BodyOffset() + present;
  if (pad == PadByte::kZero || pad == PadByte::kNonZero) ++end;
  return end + static_cast<std::int64_t>(repeat - 1) * kHeader;
}

bool ChunkLayout::IsRf64() const { return IsRf64Id(FourCC(header.data())); }

ChunkLayout ReadChunkLayout(ByteSource& Source) { return Walk(Source).Run(); }

}  // namespace brevolt
