// The lenient walk over a file's chunk list. Unlike the fixed reader it does
// not stop at the first fault: it notes what it sees and goes on for as long
// as the chunk sizes still say where the next chunk begins.
#include "brevolt/chunk_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/format_traits.h"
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
// How much audio is read at once where a walk reads audio at all.
constexpr std::int64_t kScanBlock = std::int64_t{1} << 20;
constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;
// Recordings joined into one file that are told apart; more are one tail.
constexpr std::size_t kMaxRecordings = 64;

// An id as part of a format's name: unprintable bytes as '?', without the
// spaces that pad a short id.
std::string IdName(const std::uint8_t* id) {
  std::string name = PrintableIdText(id);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

class Walk {
 public:
  Walk(ByteSource& source, std::size_t depth)
      : source_(source),
        reader_(source),
        reads_(source.HeaderReads()),
        size_(source.Size()),
        depth_(depth) {
    layout_.fileSize = size_;
  }

  ChunkLayout Run() {
    layout_.headerBytes =
        static_cast<int>(std::min<std::int64_t>(size_, kFirstChunk));
    if (layout_.headerBytes > 0) {
      reader_.Read(0, layout_.header.data(),
                   static_cast<std::size_t>(layout_.headerBytes),
                   reads_.first - kFirstChunk);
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
    if (layout_.end == WalkEnd::kTail) FindRecordings();
    if (depth_ == 0 && layout_.recordings.empty()) ProbeLineEnds();
    return std::move(layout_);
  }

 private:
  [[nodiscard]] bool IsRf64() const {
    return IsRf64Id(FourCC(layout_.header.data()));
  }

  // The RIFF size, with ds64 where RF64 says to look there. A ds64 RIFF
  // size of 0 was never written: RF64 writers fill the table in at the end.
  void ResolveRiffSize() {
    const std::uint32_t field = layout_.riffSizeField;
    const bool fromDs64 = field == kSizeInDs64 && table_.has_value();
    layout_.riffSize = fromDs64 ? table_->RiffSize(field) : field;
    layout_.riffSizeUnset =
        field == 0 ||
        (field == kSizeInDs64 && (!fromDs64 || layout_.riffSize == 0));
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

  // Whether the 8 bytes at `header` start a chunk: a plausible header, or
  // one with an id that writers use whose size runs past the end of the
  // file (a chunk cut short).
  [[nodiscard]] bool LooksLikeHeader(const std::uint8_t* header,
                                     std::int64_t at) const {
    return Plausible(header, at) || IsCommonChunkId(header);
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
    while (position + kHeader <= size_ && position != stopAt_) {
      std::array<std::uint8_t, kHeader> header{};
      reader_.Read(position, header.data(), header.size(), reads_.next);
      const std::int64_t limit = Limit();
      if (position >= limit && !Plausible(header.data(), position)) break;
      // A recording joined after this one is no chunk of it.
      if (IsContainerId(FourCC(header.data())) && WaveHeaderAt(position)) {
        break;
      }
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
    if (position < size_) {
      ClassifyTail(position);
      JudgeTailAsAudio();
    }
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
      ResolveWrappedSize(chunk);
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

  // A data size that was never written: 0 followed by bytes that are no
  // chunk and that the RIFF size counts (or does not know); 0xFFFFFFFF
  // outside RF64 with fewer bytes after it; 0xFFFFFFFF with a ds64 data size
  // of 0; a streaming writer's placeholder that runs past the end of the
  // file. The data then runs to the end of the RIFF, or of the file, or to
  // the header of a recording joined after it.
  void MarkUnsetDataSize(LayoutChunk& chunk, std::int64_t limit) {
    const std::int64_t body = chunk.BodyOffset();
    const std::int64_t audioEnd = body < limit ? limit : size_;
    const auto available = static_cast<std::uint64_t>(size_ - body);
    bool unset = false;
    if (chunk.sizeField == kSizeInDs64 && !table_) {
      // With the RIFF size unwritten too, a recording past 4 GiB runs on
      // past the 32-bit size.
      unset = layout_.riffSizeUnset || chunk.size > available;
    } else if (chunk.sizeField == kSizeInDs64 && chunk.size == 0) {
      unset = body < size_;
    } else if (IsPlaceholderDataSize(chunk.sizeField) && !table_ &&
               chunk.size > available) {
      unset = true;
      if (layout_.RiffEnd() > static_cast<std::uint64_t>(size_)) {
        layout_.riffSizeUnset = true;
      }
    } else if (chunk.sizeField == 0 && chunk.size == 0 && body < audioEnd &&
               (layout_.riffSizeUnset || body < limit)) {
      std::array<std::uint8_t, kHeader> next{};
      const bool chunkFollows = body + kHeader <= size_ &&
                                (reader_.Read(body, next.data(), next.size()),
                                 LooksLikeHeader(next.data(), body));
      unset = !chunkFollows;
    }
    if (!unset) return;
    chunk.sizeUnset = true;
    const std::int64_t end = layout_.riffSizeUnset ? size_ : audioEnd;
    const std::int64_t joined =
        depth_ < kMaxRecordings ? FindWaveHeader(body, end) : -1;
    chunk.present = (joined >= 0 ? joined : end) - body;
    if (joined >= 0) stopAt_ = joined;
  }

  // A plain RIFF file past 4 GiB written with 32-bit sizes that wrapped:
  // the data's size field ends it inside the audio, where no chunk header
  // follows, and the size plus a whole number of 2^32 ends it at the end
  // of the file or at a chunk header.
  void ResolveWrappedSize(LayoutChunk& chunk) {
    if (chunk.sizeUnset || table_ || IsRf64() || !chunk.Whole()) return;
    const std::int64_t end =
        chunk.BodyOffset() + static_cast<std::int64_t>(chunk.size);
    if (size_ - end < kFourGiB || ChunkHeaderAt(end) ||
        ChunkHeaderAt(end + 1)) {
      return;
    }
    const auto pad = static_cast<std::int64_t>(chunk.size & 1);
    for (std::int64_t k = 1; end + k * kFourGiB <= size_; ++k) {
      const std::int64_t next = end + k * kFourGiB;
      if (next != size_ && next + pad != size_ && !ChunkHeaderAt(next + pad)) {
        continue;
      }
      const auto wrapped = static_cast<std::uint64_t>(k) << 32;
      chunk.size += wrapped;
      chunk.present = static_cast<std::int64_t>(chunk.size);
      layout_.sizesWrapped = static_cast<std::uint32_t>(k);
      if (!layout_.riffSizeUnset) layout_.riffSize += wrapped;
      return;
    }
  }

  bool WaveHeaderAt(std::int64_t at) {
    if (at + kFirstChunk > size_) return false;
    std::array<std::uint8_t, kFirstChunk> header{};
    reader_.Read(at, header.data(), header.size());
    return IsWaveHeader(header.data());
  }

  // Whether a chunk header with an id that writers use starts at `at`.
  bool ChunkHeaderAt(std::int64_t at) {
    if (at + kHeader > size_) return false;
    std::array<std::uint8_t, kHeader> header{};
    reader_.Read(at, header.data(), header.size());
    return IsCommonChunkId(header.data());
  }

  // The first RIFF WAVE header in [from, to), or -1: audio is read here,
  // in blocks, only where its size was never written.
  std::int64_t FindWaveHeader(std::int64_t from, std::int64_t to) {
    constexpr std::int64_t kOverlap = kFirstChunk - 1;
    std::vector<std::uint8_t> block;
    for (std::int64_t at = from; to - at >= kFirstChunk;) {
      const std::int64_t count = std::min(kScanBlock, to - at);
      block.resize(static_cast<std::size_t>(count));
      source_.ReadAt(at, block.data(), block.size());
      const std::string_view text(reinterpret_cast<const char*>(block.data()),
                                  block.size());
      for (std::size_t wave = text.find("WAVE", 8);
           wave != std::string_view::npos; wave = text.find("WAVE", wave + 1)) {
        if (IsWaveHeader(block.data() + wave - 8)) {
          return at + static_cast<std::int64_t>(wave) - 8;
        }
      }
      if (at + count >= to) break;
      at += count - kOverlap;
    }
    return -1;
  }

  // The recordings joined after this one: the tail starts with a RIFF WAVE
  // header, and the walk of the recording there finds those after it.
  void FindRecordings() {
    if (layout_.tailBytes < kFirstChunk || depth_ >= kMaxRecordings) return;
    std::array<std::uint8_t, kFirstChunk> header{};
    source_.ReadAt(layout_.tail, header.data(), header.size());
    if (!IsWaveHeader(header.data())) return;
    layout_.recordings.push_back(layout_.tail);
    ByteWindow rest(source_, layout_.tail, layout_.tailBytes);
    const ChunkLayout next = Walk(rest, depth_ + 1).Run();
    for (const std::int64_t at : next.recordings) {
      layout_.recordings.push_back(layout_.tail + at);
    }
  }

  // A text-mode transfer changes every line end in the file. One that put a
  // CR before every LF leaves no LF without one, and the file larger than
  // its header says by exactly the CR LF pairs. One that took the CR out of
  // every CR LF pair leaves none, and the file shorter by no more bytes
  // than it has line feeds. A file cut short still has the pairs its CR and
  // LF bytes make by chance: it is taken for such a transfer only where
  // they would make at least eight, and it lost no more than one byte in
  // 64, as a transfer does. The file is read once, and only up to the first
  // byte that rules either out.
  void ProbeLineEnds() {
    if (layout_.riffSizeUnset || layout_.sizesWrapped > 0) return;
    const std::uint64_t riffEnd = layout_.RiffEnd();
    const auto size = static_cast<std::uint64_t>(size_);
    if (riffEnd == size) return;
    const bool grew = riffEnd < size;
    if (!grew && (!layout_.data || layout_.data->Whole())) return;
    std::int64_t pairs = 0;
    std::int64_t lineFeeds = 0;
    std::int64_t returns = 0;
    std::uint8_t before = 0;
    std::vector<std::uint8_t> block;
    for (std::int64_t at = 0; at < size_; at += kScanBlock) {
      block.resize(static_cast<std::size_t>(std::min(kScanBlock, size_ - at)));
      source_.ReadAt(at, block.data(), block.size());
      for (const std::uint8_t b : block) {
        if (b == '\r') ++returns;
        if (b == '\n') {
          ++lineFeeds;
          if (before == '\r') {
            ++pairs;
            if (!grew) return;
          } else if (grew) {
            return;
          }
        }
        before = b;
      }
    }
    if (grew && pairs > 0 &&
        size - static_cast<std::uint64_t>(pairs) == riffEnd) {
      layout_.lineEnds = {LineEndChange::kCrAdded, pairs};
      return;
    }
    const std::uint64_t missing = riffEnd - size;
    const double chancePairs = static_cast<double>(lineFeeds) *
                               static_cast<double>(returns) /
                               static_cast<double>(size_);
    if (!grew && missing <= static_cast<std::uint64_t>(lineFeeds) &&
        missing * 64 <= layout_.data->size && chancePairs >= 8.0) {
      layout_.lineEnds = {LineEndChange::kCrRemoved, lineFeeds};
    }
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
    // A header counts for more when its size fits in the file; one with a
    // known id counts even cut short.
    const auto score = [&](const std::uint8_t* header, std::int64_t where) {
      if (Plausible(header, where)) return 2;
      return IsCommonChunkId(header) ? 1 : 0;
    };
    const int here = count >= kHeader ? score(next.data(), at) : 0;
    const int after = count > kHeader ? score(next.data() + 1, at + 1) : 0;
    chunk.pad = here > after ? PadByte::kSkipped : PadByte::kNonZero;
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

  // Whether the tail continues the audio before it (see tailContinuesAudio):
  // the mean step between neighbouring samples of each channel, in the last
  // frames of the audio and the first of the tail, and the step across the
  // seam. Junk read as samples jumps about far more than sound does.
  void JudgeTailAsAudio() {
    constexpr std::int64_t kFrames = 256;
    const auto& data = layout_.data;
    const auto& format = layout_.format;
    if (layout_.tailZero || !data || !format || !data->Whole() ||
        data->sizeUnset || data->BodyOffset() + data->present != layout_.tail ||
        format->imageBytes < 16) {
      return;
    }
    const TWavFormatExtensibleInfo& image = format->image;
    const std::uint16_t tag = EffectiveTag(*format);
    const unsigned channels = image.channels();
    const unsigned width = image.bits() / 8;
    if (tag != kTagPcm || channels == 0 || width == 0 || width > 4 ||
        image.bits() % 8 != 0 || image.align() != channels * width) {
      return;
    }
    const std::int64_t frame = image.align();
    const std::int64_t frames =
        std::min({kFrames, data->present / frame, layout_.tailBytes / frame});
    if (layout_.tailBytes % frame != 0 || frames < 16) return;
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(2 * frames * frame));
    source_.ReadAt(layout_.tail - frames * frame, bytes.data(), bytes.size());
    const auto sample = [&](std::int64_t index, unsigned channel) {
      const std::uint8_t* p = bytes.data() + index * frame +
                              static_cast<std::int64_t>(channel * width);
      if (width == 1) return static_cast<double>(p[0]) - 128.0;
      std::uint32_t value = 0;
      for (unsigned i = 0; i < width; ++i)
        value |= std::uint32_t{p[i]} << (8 * i);
      const unsigned shift = 32 - 8 * width;
      return static_cast<double>(static_cast<std::int32_t>(value << shift) >>
                                 shift);
    };
    // A hundredth of full scale: silence moves by nothing at all.
    const double slack =
        std::ldexp(1.0, static_cast<int>(8 * width) - 1) / 100.0;
    for (unsigned c = 0; c < channels; ++c) {
      double before = 0;
      double after = 0;
      for (std::int64_t i = 1; i < frames; ++i) {
        before += std::abs(sample(i, c) - sample(i - 1, c));
        after += std::abs(sample(frames + i, c) - sample(frames + i - 1, c));
      }
      before /= static_cast<double>(frames - 1);
      after /= static_cast<double>(frames - 1);
      const double seam = std::abs(sample(frames, c) - sample(frames - 1, c));
      if (after > 3 * before + slack ||
          seam > 4 * std::max(before, after) + slack) {
        return;
      }
    }
    layout_.tailContinuesAudio = true;
  }

  ByteSource& source_;
  HeaderReader reader_;
  ReadSizes reads_;
  std::int64_t size_;
  // How many recordings come before this one in the file.
  std::size_t depth_;
  std::optional<Ds64Table> table_;
  ChunkLayout layout_;
  // The walk stops here: a joined recording's header, found in audio.
  std::int64_t stopAt_ = -1;
};

}  // namespace

std::int64_t LayoutChunk::End() const {
  std::int64_t end = BodyOffset() + present;
  if (pad == PadByte::kZero || pad == PadByte::kNonZero) ++end;
  return end + static_cast<std::int64_t>(repeat - 1) * kHeader;
}

bool ChunkLayout::IsRf64() const { return IsRf64Id(FourCC(header.data())); }

ChunkLayout ReadChunkLayout(ByteSource& Source) {
  return Walk(Source, 0).Run();
}

}  // namespace brevolt
