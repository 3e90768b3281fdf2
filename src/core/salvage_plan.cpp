// The rules of salvage: which files can be repaired, and what their copy
// holds. Everything is read off the chunk layout and its findings; no byte
// of the file is read here.
#include "brevolt/salvage_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "core/format_traits.h"
#include "core/printf_text.h"
#include "core/riff.h"

namespace brevolt {
namespace {

// The all-ones size field, used here both as the RF64 marker in headers and as the cap on the fact
// sample count.
constexpr std::uint32_t kUnset32 = kSizeInDs64;
// The table-less ds64 chunk the copy writes: 8 + 28 = 36 bytes.
constexpr std::int64_t kDs64Chunk = kChunkHeader + kDs64FixedPart;

std::string IdBytes(const ChunkId& id) { return {id.begin(), id.end()}; }

// A size field's value as the repairs name it, added to `text`.
void AppendSize(std::string& text, std::uint64_t value) {
  // All ones is named in hex; any other value in decimal, so 44 reads "44".
  if (value == kUnset32) {
    text += "0xFFFFFFFF";
    return;
  }
  // Twenty digits hold any 64-bit value, the largest being 18446744073709551615.
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value);
  text.append(std::begin(digits), end.ptr);
}

bool IsDs64(const LayoutChunk& chunk) { return IdBytes(chunk.id) == "ds64"; }
bool IsFact(const LayoutChunk& chunk) { return IdBytes(chunk.id) == "fact"; }
bool IsFormat(const LayoutChunk& chunk) { return IdBytes(chunk.id) == "fmt "; }
// A run of zero bytes walked as chunk headers: all-zero id and size 0.
bool IsZeroRun(const LayoutChunk& chunk) {
  return std::all_of(chunk.id.begin(), chunk.id.end(),
                     [](std::uint8_t b) { return b == 0; }) &&
         chunk.sizeField == 0;
}

// One planner makes one plan. Refusal fills format_ and clock_, which Build, Count and WholeBlocks
// rely on, so Build runs only after Refusal returned empty.
class Planner {
 public:
  Planner(const DeepInspection& inspection, const SalvageOptions& options)
      : inspection_(inspection),
        layout_(*inspection.layout),
        options_(options) {}

  // On a planner made for the purpose: the plan is moved out.
  SalvagePlan Run() && {
    // A file that needs no salvage gets the plan as it was default-built, with no pieces.
    if (!NeedsSalvage()) return std::move(plan_);
    // Checked before Refusal: a file whose CRs were added is copied with them removed, without the
    // format and data checks.
    if (layout_.lineEnds.change == LineEndChange::kCrAdded) {
      UndoLineEnds();
      return std::move(plan_);
    }
    if (const std::string why = Refusal(); !why.empty()) {
      plan_.outcome = SalvageOutcome::kRefused;
      plan_.reason = why;
      return std::move(plan_);
    }
    Build();
    if (plan_.repairs.empty()) {
      // The file fails only in ways no repair here addresses.
      if (inspection_.failure) {
        // The pieces Build made are thrown away with the plan.
        plan_ = {};
        plan_.outcome = SalvageOutcome::kRefused;
        plan_.reason = std::string("nothing to repair, yet it fails: ") +
                       inspection_.failure->what();
      } else {
        plan_ = {};
      }
      return std::move(plan_);
    }
    plan_.outcome = SalvageOutcome::kRepair;
    // Repairs listed in file order; stable, so those at one offset keep the order they were
    // recorded in.
    std::stable_sort(plan_.repairs.begin(), plan_.repairs.end(),
                     [](const SalvageRepair& a, const SalvageRepair& b) {
                       return a.offset < b.offset;
                     });
    // The plan's dropped bytes are the sum over its repairs.
    for (const SalvageRepair& repair : plan_.repairs) {
      plan_.bytesDropped += repair.bytesDropped;
    }
    return std::move(plan_);
  }

 private:
  [[nodiscard]] bool NeedsSalvage() const {
    return inspection_.failure.has_value() ||
           FindingsNeedAttention(inspection_.findings);
  }

  // Why no copy can be made, or empty.
  [[nodiscard]] std::string Refusal() {
    // The checks run in this order, so when several hold the first one names the reason.
    switch (layout_.end) {
      case WalkEnd::kTooSmall:
        return "nothing after the header: too small for a WAV header";
      case WalkEnd::kNotWave:
        if (!layout_.foreignFormat.empty()) {
          return "another format: " + layout_.foreignFormat;
        }
        return layout_.zeroFilled ? "no header: the file starts with zeros"
                                  : "not a RIFF WAVE file";
      default:
        break;
    }
    if (layout_.lineEnds.change == LineEndChange::kCrRemoved) {
      return "a text-mode (ASCII) transfer took CR bytes out of the audio, "
             "and where they were cannot be known";
    }
    if (!layout_.format) return "no format chunk";
    for (const LayoutChunk& chunk : layout_.chunks) {
      // The first format chunk is found by its offset; only a whole one can be copied.
      if (chunk.offset == layout_.format->offset && !chunk.Whole()) {
        return PrintfText(
            "the format chunk is cut short: %lld of its %llu bytes are in "
            "the file",
            Ll(chunk.present), Ull(chunk.size));
      }
    }
    for (const Finding& finding : inspection_.findings) {
      if (IsFormatContradiction(finding)) {
        return "contradicting format: " + finding.message;
      }
    }
    // From here the corrected copy is used: clock_ takes its block align, so 2 channels of 24 bits
    // give 6.
    format_ = *layout_.format;
    CorrectFormat();
    clock_ = ClockOf(format_);
    if (clock_.blockAlign <= 0) {
      return "contradicting format: block align 0";
    }
    // The layout did not record every chunk, so no copy can be built from its list.
    if (layout_.chunksNotRecorded > 0) {
      return PrintfText("more than %zu chunks", ChunkLayout::kMaxChunks);
    }
    if (layout_.dataCount > 1) {
      return "more than one data chunk: which audio belongs to the file is "
             "not known";
    }
    if (!layout_.data) {
      // Where the format chunk ends: at offset 12 with size 16 that is 36, so a 1000-byte file has
      // 964 bytes after it with no data header.
      const std::int64_t after =
          layout_.format->offset + kChunkHeader +
          static_cast<std::int64_t>(layout_.format->size);
      if (layout_.fileSize - after > 0) {
        return PrintfText(
            "no data chunk: no header says where audio starts in the %lld "
            "bytes after the format chunk",
            Ll(layout_.fileSize - after));
      }
      return "no data chunk";
    }
    if (layout_.data->present == 0) {
      return "nothing after the header: the data chunk holds no audio";
    }
    // Fewer bytes than one block: 5 bytes with a block align of 6 leave 0.
    if (WholeBlocks(layout_.data->present) == 0) {
      return PrintfText(
          "nothing after the header: %lld bytes of audio, "
          "less than one block of %lld",
          Ll(layout_.data->present), Ll(clock_.blockAlign));
    }
    // The copy's ds64 has a table length of 0, so any whole chunk other than data whose size lives
    // in the table cannot be sized in the copy.
    if (layout_.IsRf64()) {
      for (const LayoutChunk& chunk : layout_.chunks) {
        if (chunk.sizeField == kUnset32 &&
            chunk.offset != layout_.data->offset && chunk.Whole()) {
          return "a \"" + PrintableIdText(chunk.id.data()) +
                 "\" chunk sized by the ds64 table, which the copy does not "
                 "keep";
        }
      }
    }
    return {};
  }

  // Rounds down to whole blocks: 1000 bytes with align 6 give 996. Block align is above 0 by the
  // time any caller runs.
  [[nodiscard]] std::int64_t WholeBlocks(std::int64_t bytes) const {
    return bytes - bytes % clock_.blockAlign;
  }

  // Recorded in any order; Run sorts the repairs by offset afterwards.
  void Repair(std::string field, std::int64_t offset, std::string action,
              std::optional<std::uint64_t> oldValue = std::nullopt,
              std::optional<std::uint64_t> newValue = std::nullopt,
              std::int64_t dropped = 0) {
    SalvageRepair repair;
    repair.field = std::move(field);
    repair.offset = offset;
    repair.oldValue = oldValue;
    repair.newValue = newValue;
    repair.bytesDropped = dropped;
    repair.action = std::move(action);
    plan_.repairs.push_back(std::move(repair));
  }

  // A size field set to the truth, recorded when it changes.
  void SetSize(const char* field, std::int64_t offset, std::uint64_t was,
               std::uint64_t now, const char* why) {
    // An unchanged value records no repair.
    if (was == now) return;
    // The text in one allocation: a deep inspection plans a copy of every
    // file that needs one, and most of those plans set a size or two.
    std::string action = field;
    // Room for two values of at most 20 digits each and the separators.
    action.reserve(action.size() + std::strlen(why) + 60);
    action += ' ';
    AppendSize(action, was);
    action += " set to ";
    AppendSize(action, now);
    action += ", ";
    action += why;
    Repair(field, offset, std::move(action), was, now);
  }

  // A literal piece has from and length 0; its bytes give its size.
  void Literal(std::string bytes) {
    plan_.pieces.push_back(CopyPiece{std::move(bytes), 0, 0});
  }
  void Range(std::int64_t from, std::int64_t length) {
    // Lengths of 0 or less add no piece.
    if (length > 0) plan_.pieces.push_back(CopyPiece{{}, from, length});
  }

  // Walks the chunks in file order appending pieces, then works out the container sizes and puts
  // the header pieces in front.
  void Build() {
    const LayoutChunk& data = *layout_.data;
    // A piece or two a chunk, and the header's.
    plan_.pieces.reserve(layout_.chunks.size() * 2 + 4);
    plan_.repairs.reserve(8);
    // The data's whole blocks, with the continuing tail when kept: 1000 present and 20 of tail at
    // align 4 give 1020.
    audio_ = WholeBlocks(data.present + (KeepsTail() ? layout_.tailBytes : 0));
    plan_.audioBytes = audio_;
    Count();

    // Pieces after the header, with the sizes that depend on the total left
    // for the end: the data size and the fact count are written in place.
    std::int64_t body = 0;  // bytes of chunks after RIFF header and ds64
    // Indices into pieces, used before the header pieces are inserted in front, which shifts every
    // index.
    std::size_t dataHeaderPiece = 0;
    std::size_t factCountPiece = 0;
    bool haveFact = false;
    bool formatWritten = false;
    for (const LayoutChunk& chunk : layout_.chunks) {
      const std::size_t before = plan_.pieces.size();
      const bool firstFormat = chunk.offset == layout_.format->offset;
      // The data chunk came before the first format chunk, so the format is written here first.
      if (chunk.offset == data.offset && !formatWritten) {
        // The format goes before the audio, where players look for it.
        const auto at = std::find_if(
            layout_.chunks.begin(), layout_.chunks.end(),
            [&](const LayoutChunk& c) { return c.offset == format_.offset; });
        WriteFormat(*at);
        formatWritten = true;
        Repair("chunk", format_.offset,
               "format chunk moved before the data chunk");
      }
      if (firstFormat) {
        // When data came first the format is already written and is not written again.
        if (!formatWritten) WriteFormat(chunk);
        formatWritten = true;
      } else if (IsFormat(chunk) && chunk.Whole()) {
        Repair("chunk", chunk.offset,
               "a further format chunk dropped: the first one holds",
               std::nullopt, std::nullopt, chunk.End() - chunk.offset);
      } else if (!IsZeroRun(chunk) && !IsPrintableId(chunk.id.data()) &&
                 chunk.Whole()) {
        Repair("chunk", chunk.offset,
               "chunk with the unprintable id \"" +
                   PrintableIdText(chunk.id.data()) + "\" dropped",
               std::nullopt, std::nullopt, chunk.End() - chunk.offset);
      } else if (chunk.offset == data.offset) {
        dataHeaderPiece = plan_.pieces.size();
        // Size 0 for now; the real data size is set once the total is known.
        Literal("data" + StoreU32(0));
        Range(data.BodyOffset(), audio_);
        // Odd audio gets a zero pad byte, keeping the chunks after it on even offsets.
        if (audio_ % 2 != 0) Literal(std::string(1, '\0'));
        KeepData(data);
      } else if (IsZeroRun(chunk)) {
        // Each zero header is 8 bytes: 3 repeats drop 24.
        const auto bytes =
            static_cast<std::int64_t>(chunk.repeat) * kChunkHeader;
        Repair("chunk", chunk.offset,
               PrintfText("%llu empty chunk headers of zero bytes dropped",
                          Ull(chunk.repeat)),
               std::nullopt, std::nullopt, bytes);
      } else if (layout_.IsRf64() && IsDs64(chunk)) {
        // Written anew at the front, from the true sizes.
      } else if (!chunk.Whole()) {
        // A cut chunk runs to the end of the file, so everything from its header on is dropped.
        const std::int64_t dropped = layout_.fileSize - chunk.offset;
        Repair("chunk", chunk.offset,
               "\"" + PrintableIdText(chunk.id.data()) +
                   "\" chunk dropped: it declares " +
                   std::to_string(chunk.size) + " bytes, " +
                   std::to_string(chunk.present) + " are present",
               std::nullopt, std::nullopt, dropped);
      } else {
        KeepChunk(chunk, haveFact, factCountPiece);
      }
      // body gains the bytes this chunk added to the copy.
      for (std::size_t i = before; i < plan_.pieces.size(); ++i) {
        body += plan_.pieces[i].Size();
      }
    }
    // Records only repairs; it adds no piece.
    DropTail();

    // The container: RF64 stays RF64; a RIFF copy past 4 GiB becomes one.
    const std::string container(layout_.header.begin(),
                                layout_.header.begin() + 4);
    plan_.rf64 = layout_.IsRf64();
    if (!plan_.rf64 && 12 + body >= kRf64Threshold) {
      plan_.rf64 = true;
      Repair("container", 0,
             "RIFF header made RF64 with a ds64 chunk: the copy passes 4 GiB");
    }
    // The chunk list starts at 12, or at 12 + 36 = 48 after a ds64.
    const std::int64_t front = 12 + (plan_.rf64 ? kDs64Chunk : 0);
    plan_.copySize = front + body;
    // The RIFF size leaves out the id and the size field: a copy of 1044 bytes declares 1036.
    const auto riffSize = static_cast<std::uint64_t>(plan_.copySize - 8);
    const auto dataSize = static_cast<std::uint64_t>(audio_);
    // Only a copy at or past the threshold puts all ones in the fields; a smaller RF64 copy keeps
    // real values there too.
    const bool large = plan_.copySize >= kRf64Threshold;
    const std::uint32_t riffField =
        large ? kUnset32 : static_cast<std::uint32_t>(riffSize);
    const std::uint32_t dataField =
        large ? kUnset32 : static_cast<std::uint32_t>(dataSize);

    std::vector<CopyPiece> head;
    head.push_back(
        {(plan_.rf64 && !layout_.IsRf64() ? std::string("RF64") : container) +
             StoreU32(riffField) + "WAVE",
         0, 0});
    SetSize("RIFF size", 4, layout_.riffSizeField, riffField,
            "what the copy holds");
    // The ds64 goes straight after the 12-byte header.
    if (plan_.rf64) head.push_back(Ds64(riffSize, dataSize));
    plan_.pieces[dataHeaderPiece].bytes = "data" + StoreU32(dataField);
    SetSize("data size", data.offset + 4, data.sizeField, dataField,
            "the whole blocks of audio present");
    // The count is patched only when a fact piece was kept and frames are known, capped at all
    // ones: 5000000000 frames give 0xFFFFFFFF.
    if (haveFact && layout_.fact && plan_.frames) {
      const auto count = static_cast<std::uint32_t>(
          std::min<std::int64_t>(*plan_.frames, kUnset32));
      plan_.pieces[factCountPiece].bytes = StoreU32(count);
      SetSize("fact sample count", layout_.fact->offset + 8,
              *layout_.fact->sampleCount, count, "the samples in the copy");
    }
    // The head goes in front last, after every piece index above was used.
    plan_.pieces.insert(plan_.pieces.begin(), head.begin(), head.end());
  }

  // Frames and seconds of the audio kept.
  void Count() {
    // Framed formats hold one frame a block; others hold samplesPerBlock a block: 4096 bytes at
    // align 1024 with 2041 a block give 8164 frames.
    if (clock_.framed) {
      plan_.frames = audio_ / clock_.blockAlign;
    } else if (clock_.samplesPerBlock > 0) {
      plan_.frames =
          audio_ / clock_.blockAlign * std::int64_t{clock_.samplesPerBlock};
    }
    // Seconds from frames and rate when known, else from bytes and byte rate.
    if (plan_.frames && clock_.sampleRate > 0) {
      plan_.seconds = static_cast<double>(*plan_.frames) / clock_.sampleRate;
    } else if (clock_.byteRate > 0) {
      plan_.seconds = static_cast<double>(audio_) / clock_.byteRate;
    }
  }

  void KeepData(const LayoutChunk& data) {
    // With a kept tail the audio can exceed what the data chunk holds, so partial is negative and
    // no bytes are recorded as dropped.
    const std::int64_t partial = data.present - audio_;
    if (partial > 0) {
      Repair("data", data.BodyOffset() + audio_,
             PrintfText("last %lld bytes dropped: a block of %lld cut short",
                        Ll(partial), Ll(clock_.blockAlign)),
             std::nullopt, std::nullopt, partial);
    }
    // The copy writes its own pad byte after odd audio; it is a repair when
    // the original had none there.
    const bool hadPad = partial == 0 && (data.pad == PadByte::kZero ||
                                         data.pad == PadByte::kNonZero);
    if (audio_ % 2 != 0 && !hadPad) {
      Repair("pad byte", data.BodyOffset() + audio_,
             "pad byte added after the odd-sized data chunk");
    }
  }

  void KeepChunk(const LayoutChunk& chunk, bool& haveFact,
                 std::size_t& factCountPiece) {
    const std::int64_t bodyEnd = chunk.BodyOffset() + chunk.present;
    // Only the first fact chunk, the one the layout read a sample count from, has its count
    // patched; any other is copied whole.
    if (IsFact(chunk) && !haveFact && layout_.fact &&
        layout_.fact->offset == chunk.offset && layout_.fact->sampleCount) {
      // The sample count is written once the audio is known.
      haveFact = true;
      // Header copied, count as a literal set later in Build, then the rest of the body after the
      // count's 4 bytes.
      Range(chunk.offset, kChunkHeader);
      factCountPiece = plan_.pieces.size();
      Literal(StoreU32(*layout_.fact->sampleCount));
      Range(chunk.BodyOffset() + 4, chunk.present - 4);
    } else {
      Range(chunk.offset, bodyEnd - chunk.offset);
    }
    // A pad byte present is copied; a missing or skipped one becomes a new zero byte.
    switch (chunk.pad) {
      case PadByte::kZero:
      case PadByte::kNonZero:
        Range(bodyEnd, 1);
        break;
      case PadByte::kMissing:
      case PadByte::kSkipped:
        Literal(std::string(1, '\0'));
        Repair("pad byte", bodyEnd,
               "pad byte added after the odd-sized \"" +
                   PrintableIdText(chunk.id.data()) + "\" chunk");
        break;
      case PadByte::kNone:
        break;
    }
  }

  void DropTail() {
    // Only a walk that ended in trailing bytes has anything to drop.
    if (layout_.end != WalkEnd::kTail || layout_.tailBytes <= 0) return;
    // A kept tail is already in audio_, so it is recorded with no bytes dropped.
    if (KeepsTail()) {
      Repair("trailing audio", layout_.tail,
             PrintfText("%lld bytes after the data chunk that continue the "
                        "audio kept as audio",
                        Ll(layout_.tailBytes)));
      return;
    }
    // The trailing bytes hold further recordings, each copied on its own.
    if (!layout_.recordings.empty()) {
      const std::size_t more = layout_.recordings.size();
      Repair("recordings", layout_.tail,
             PrintfText("%zu further recording%s from byte %lld left out: "
                        "each is a copy of its own",
                        more, more == 1 ? "" : "s", Ll(layout_.tail)),
             std::nullopt, std::nullopt, layout_.tailBytes);
      return;
    }
    Repair("trailing bytes", layout_.tail,
           PrintfText("%lld %sbytes after the last chunk dropped%s",
                      Ll(layout_.tailBytes), layout_.tailZero ? "zero " : "",
                      layout_.tailContinuesAudio
                          ? " (they continue the audio: --keep-trailing-audio "
                            "keeps them)"
                          : ""),
           std::nullopt, std::nullopt, layout_.tailBytes);
  }

  // The ds64 chunk of the copy, always at the front and without a table:
  // the true RIFF and data sizes and sample count.
  CopyPiece Ds64(std::uint64_t riffSize, std::uint64_t dataSize) {
    const std::optional<LayoutDs64>& was = layout_.ds64;
    // The original's count when its ds64 is whole, replaced by the counted frames when known.
    std::uint64_t samples = was && was->complete ? was->sampleCount : 0;
    if (plan_.frames) samples = static_cast<std::uint64_t>(*plan_.frames);
    // No ds64 or a short one: the new chunk is one repair; otherwise each changed field is.
    if (!was || !was->complete) {
      Repair("ds64", 12,
             PrintfText(
                 "ds64 chunk written (the original has %s): RIFF size %llu, "
                 "data size %llu, sample count %llu",
                 was ? "a short one" : "none", Ull(riffSize), Ull(dataSize),
                 Ull(samples)));
    } else {
      SetSize("ds64 RIFF size", was->offset + 8, was->riffSize, riffSize,
              "what the copy holds");
      SetSize("ds64 data size", was->offset + 16, was->dataSize, dataSize,
              "the whole blocks of audio present");
      SetSize("ds64 sample count", was->offset + 24, was->sampleCount, samples,
              "the samples in the copy");
      // The copy always has its ds64 at offset 12.
      if (was->offset != 12) {
        Repair("ds64", was->offset, "ds64 chunk moved to the front");
      }
    }
    return {Ds64Chunk(riffSize, dataSize, samples), 0, 0};
  }

  // The format with the fields that channels, bits and rate fix set to
  // what they must be: block align and byte rate of framed formats, and
  // valid bits no more than the container holds.
  void CorrectFormat() {
    TWavFormatExtensibleInfo& image = format_.image;
    const std::uint16_t tag = EffectiveTag(format_);
    const unsigned channels = image.channels();
    // Bits are read only from a format image of at least 16 bytes.
    const unsigned bits = format_.imageBytes >= 16 ? image.bits() : 0;
    if (IsFramedTag(tag) && channels > 0 && bits > 0) {
      // Bytes a sample rounded up: 2 channels of 20 bits give 2 × 3 = 6, and at 48000 Hz a byte
      // rate of 288000.
      const unsigned align = channels * ((bits + 7) / 8);
      SetField(image.raw.data() + 12, 2, align);
      if (image.fs() > 0) {
        SetField(image.raw.data() + 8, 4,
                 static_cast<std::uint64_t>(image.fs()) * align);
      }
    }
    // In an extensible format valid bits above the container's bits are lowered to them: 24 over
    // 16 becomes 16.
    if (image.tag() == kTagExtensible && format_.imageBytes >= 40 &&
        image.size() >= 22 && image.samples().validbits > bits) {
      SetField(image.raw.data() + 18, 2, bits);
    }
  }

  // Little-endian, lowest byte first.
  static void SetField(std::uint8_t* at, int bytes, std::uint64_t value) {
    for (int i = 0; i < bytes; ++i) {
      at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
  }

  // The format chunk, with the fields CorrectFormat set.
  void WriteFormat(const LayoutChunk& chunk) {
    // Both images are compared field by field to name what changed.
    const auto fixed = static_cast<std::size_t>(format_.imageBytes);
    const std::string was(
        reinterpret_cast<const char*>(layout_.format->image.raw.data()), fixed);
    const std::string now(
        reinterpret_cast<const char*>(format_.image.raw.data()), fixed);
    Range(chunk.offset, kChunkHeader);
    Literal(now);
    // Body bytes beyond the image are copied from the original as they are.
    Range(chunk.BodyOffset() + format_.imageBytes,
          chunk.present - format_.imageBytes);
    const std::int64_t body = chunk.BodyOffset();
    const auto field = [&](const char* name, std::size_t at, int bytes) {
      // A field beyond the image, or unchanged, records nothing.
      if (at + bytes > fixed || was.compare(at, bytes, now, at, bytes) == 0) {
        return;
      }
      const auto value = [&](const std::string& image) {
        std::uint64_t v = 0;
        // Built from the highest byte down, reading the little-endian field.
        for (int i = bytes - 1; i >= 0; --i) {
          v = (v << 8) | static_cast<std::uint8_t>(image[at + i]);
        }
        return v;
      };
      SetSize(name, body + static_cast<std::int64_t>(at), value(was),
              value(now), "what the format's channels, bits and rate need");
    };
    field("byte rate", 8, 4);
    field("block align", 12, 2);
    field("valid bits", 18, 2);
    switch (chunk.pad) {
      case PadByte::kZero:
      case PadByte::kNonZero:
        Range(chunk.BodyOffset() + chunk.present, 1);
        break;
      case PadByte::kMissing:
      case PadByte::kSkipped:
        Literal(std::string(1, '\0'));
        Repair("pad byte", chunk.BodyOffset() + chunk.present,
               "pad byte added after the odd-sized format chunk");
        break;
      case PadByte::kNone:
        break;
    }
  }

  // A file that went through a text-mode transfer that put a CR before
  // every LF: the copy is the file with those CRs left out again, which
  // makes it the size its header declares.
  void UndoLineEnds() {
    const std::int64_t added = layout_.lineEnds.count;
    CopyPiece piece;
    piece.from = 0;
    // One piece over the whole file, read through ReadUndone.
    piece.length = layout_.fileSize;
    piece.lineEndsUndone = true;
    // A 10050-byte file with 50 CRs added gives a copy of 10000.
    piece.undoneSize = layout_.fileSize - added;
    plan_.pieces.push_back(piece);
    plan_.copySize = piece.undoneSize;
    plan_.outcome = SalvageOutcome::kRepair;
    plan_.rf64 = layout_.IsRf64();
    if (layout_.format && layout_.format->imageBytes >= 14) {
      clock_ = ClockOf(*layout_.format);
    }
    // The audio is the declared data size, which the copy matches again once the CRs are gone.
    audio_ = layout_.data ? Clamp64(layout_.data->size) : 0;
    plan_.audioBytes = audio_;
    // Count divides by block align, so it runs only with one above 0.
    if (clock_.blockAlign > 0) Count();
    Repair("line ends", 0,
           PrintfText("%lld CR bytes that a text-mode transfer put before "
                      "line feeds removed",
                      Ll(added)),
           std::nullopt, std::nullopt, added);
    plan_.bytesDropped = added;
  }

  // Sizes past INT64_MAX become INT64_MAX.
  static std::int64_t Clamp64(std::uint64_t size) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(size, static_cast<std::uint64_t>(INT64_MAX)));
  }

  // The tail is kept only when asked for, when it continues the audio, and when the walk ended in
  // a tail.
  [[nodiscard]] bool KeepsTail() const {
    return options_.keepTrailingAudio && layout_.tailContinuesAudio &&
           layout_.end == WalkEnd::kTail;
  }

  const DeepInspection& inspection_;
  const ChunkLayout& layout_;
  SalvageOptions options_;
  LayoutFormat format_;
  AudioClock clock_;
  SalvagePlan plan_;
  std::int64_t audio_ = 0;
};

}  // namespace

// Walks the pieces summing sizes to find the one holding offset; a read spanning pieces goes on
// into the next with a skip of 0. With sizes 12, 36 and 100, offset 40 for 20 bytes takes 8 from
// the second piece and 12 from the third.
void PlannedCopy::ReadAt(std::int64_t offset, std::uint8_t* into,
                         std::size_t count) {
  std::int64_t at = 0;
  for (const CopyPiece& piece : plan_.pieces) {
    const std::int64_t end = at + piece.Size();
    if (count > 0 && offset < end) {
      const std::int64_t skip = offset - at;
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
          piece.Size() - skip, static_cast<std::int64_t>(count)));
      if (piece.lineEndsUndone) {
        ReadUndone(piece, skip, into, n);
      } else if (piece.length > 0) {
        original_.ReadAt(piece.from + skip, into, n);
      } else {
        std::memcpy(into, piece.bytes.data() + skip, n);
      }
      into += n;
      offset += static_cast<std::int64_t>(n);
      count -= n;
    }
    at = end;
  }
  // A read past the last piece throws.
  if (count > 0) throw std::out_of_range("read past the planned copy");
}

void PlannedCopy::ReadUndone(const CopyPiece& piece, std::int64_t skip,
                             std::uint8_t* into, std::size_t count) {
  constexpr std::int64_t kBlock = std::int64_t{64} * 1024;
  // Whether a byte is kept depends only on the byte after it, so reading
  // can start at any offset whose place in the copy is known.
  std::int64_t out = 0;
  std::int64_t in = piece.from;
  // resumeAt_ maps places in the piece's output to file offsets at block starts; the latest one at
  // or before skip saves rereading from the piece's start.
  if (auto known = resumeAt_.upper_bound(skip); known != resumeAt_.begin()) {
    --known;
    out = known->first;
    in = known->second;
  }
  const std::int64_t end = piece.from + piece.length;
  std::vector<std::uint8_t> block;
  while (count > 0 && in < end) {
    // Every block start is recorded for later reads.
    resumeAt_.emplace(out, in);
    // One byte more, to know whether the block's last byte is a CR of a
    // pair.
    const std::int64_t n = std::min(kBlock, end - in);
    // The extra byte lets a CR at the block's end see the LF after it; it is not counted in n.
    block.resize(static_cast<std::size_t>(std::min(n + 1, end - in)));
    original_.ReadAt(in, block.data(), block.size());
    for (std::int64_t i = 0; i < n && count > 0; ++i) {
      const auto u = static_cast<std::size_t>(i);
      // Only a CR just before an LF is left out: "A\r\nB" becomes "A\nB", while a lone CR stays.
      if (block[u] == '\r' && u + 1 < block.size() && block[u + 1] == '\n') {
        continue;
      }
      // Bytes before skip are counted but not written.
      if (out >= skip) {
        *into++ = block[u];
        --count;
      }
      ++out;
    }
    in += n;
  }
  // The piece ran out before the read was filled.
  if (count > 0) throw std::out_of_range("read past the planned copy");
}

SalvagePlan PlanSalvage(const DeepInspection& inspection,
                        const SalvageOptions& options) {
  // Without a layout there is nothing to plan from; the inspection's failure names why.
  if (!inspection.layout) {
    SalvagePlan plan;
    plan.outcome = SalvageOutcome::kRefused;
    plan.reason = inspection.failure ? inspection.failure->what()
                                     : "the file could not be read";
    return plan;
  }
  return Planner(inspection, options).Run();
}

// The whole file as one piece; frames and seconds only when the format image has at least 14
// bytes.
SalvagePlan PlanCopyAsIs(const ChunkLayout& layout) {
  SalvagePlan plan;
  plan.outcome = SalvageOutcome::kFine;
  plan.pieces = {CopyPiece{{}, 0, layout.fileSize}};
  plan.copySize = layout.fileSize;
  plan.rf64 = layout.IsRf64();
  plan.audioBytes = layout.data ? layout.data->present : 0;
  if (layout.format && layout.format->imageBytes >= 14) {
    const AudioClock clock = ClockOf(*layout.format);
    plan.frames = clock.Frames(plan.audioBytes);
    plan.seconds = clock.Seconds(plan.audioBytes);
  }
  return plan;
}

}  // namespace brevolt
