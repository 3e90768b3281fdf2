// The rules of the deep findings: one table of kinds, and one function that
// reads them off a chunk layout. README.md's table of findings mirrors
// kKinds row for row.
#include "brevolt/findings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/format_traits.h"
#include "core/printf_text.h"
#include "core/riff.h"

namespace brevolt {
namespace {

using enum Severity;

// Each row gives one kind its name, its severity and its short text. The rows follow FindingId
// order, which is checked below. Add takes a finding's severity from its row, and FindingIdNamed
// looks names up here.
constexpr std::array kKinds = {
    FindingKind{FindingId::kFileTooSmall, "file-too-small", kDamaged,
                "fewer than 12 bytes: not even a RIFF header"},
    FindingKind{FindingId::kForeignFormat, "foreign-format", kDamaged,
                "another format (AIFF, FLAC, MP3, ...) under a .wav name"},
    FindingKind{FindingId::kZeroFilled, "zero-filled", kDamaged,
                "the first 4 KiB are all zero bytes"},
    FindingKind{FindingId::kNotRiff, "not-riff", kDamaged,
                "no RIFF, RF64 or BW64 WAVE header, and no known format"},
    FindingKind{FindingId::kRiffTruncated, "riff-truncated", kDamaged,
                "the RIFF size runs past the end of the file"},
    FindingKind{FindingId::kHeaderUnfinalised, "header-unfinalised", kDamaged,
                "the RIFF or data size was never written"},
    FindingKind{FindingId::kDataTruncated, "data-truncated", kDamaged,
                "the data chunk runs past the end of the file"},
    FindingKind{FindingId::kChunkTruncated, "chunk-truncated", kDamaged,
                "a chunk other than data runs past the end of the file"},
    FindingKind{FindingId::kNoFmt, "no-fmt", kDamaged, "no format chunk"},
    FindingKind{FindingId::kNoData, "no-data", kDamaged, "no data chunk"},
    FindingKind{FindingId::kDuplicateData, "duplicate-data", kDamaged,
                "more than one data chunk"},
    FindingKind{FindingId::kFmtTooSmall, "fmt-too-small", kDamaged,
                "the format chunk is shorter than 14 bytes"},
    FindingKind{FindingId::kFmtNoChannels, "fmt-no-channels", kDamaged,
                "the format has 0 channels"},
    FindingKind{FindingId::kFmtNoSampleRate, "fmt-no-sample-rate", kDamaged,
                "the format has a sample rate of 0"},
    FindingKind{FindingId::kFmtNoBits, "fmt-no-bits", kDamaged,
                "a PCM or float format with 0 bits per sample"},
    FindingKind{FindingId::kFmtExtensionShort, "fmt-extension-short", kDamaged,
                "an extensible format without its sub-format"},
    FindingKind{FindingId::kDs64Missing, "ds64-missing", kDamaged,
                "an RF64/BW64 file without a usable ds64 chunk"},
    FindingKind{FindingId::kSizeWrapped, "size-wrapped", kDamaged,
                "a RIFF file past 4 GiB whose 32-bit sizes wrapped"},
    FindingKind{FindingId::kRecordingsJoined, "recordings-joined", kDamaged,
                "more than one RIFF WAVE recording in one file; players "
                "play only the first"},
    FindingKind{FindingId::kTextTransfer, "text-mode-transfer", kDamaged,
                "line ends in the audio rewritten by a text-mode (ASCII) "
                "transfer"},
    FindingKind{FindingId::kRiffSizeShort, "riff-size-short", kNonconforming,
                "the RIFF size ends before the chunk list does"},
    FindingKind{FindingId::kTrailingZeros, "trailing-zeros", kNonconforming,
                "zero bytes after the last chunk"},
    FindingKind{FindingId::kTrailingBytes, "trailing-bytes", kNonconforming,
                "bytes after the last chunk that form no chunk"},
    FindingKind{FindingId::kDataBeforeFmt, "data-before-fmt", kNonconforming,
                "the data chunk comes before the format chunk"},
    FindingKind{FindingId::kDuplicateFmt, "duplicate-fmt", kNonconforming,
                "more than one format chunk"},
    FindingKind{FindingId::kFmtBlockAlign, "fmt-block-align", kNonconforming,
                "block align disagrees with channels and bits"},
    FindingKind{FindingId::kFmtByteRate, "fmt-byte-rate", kNonconforming,
                "byte rate disagrees with sample rate and block align"},
    FindingKind{FindingId::kFmtValidBits, "fmt-valid-bits", kNonconforming,
                "valid bits exceed the container's bits per sample"},
    FindingKind{FindingId::kDataNotBlockAligned, "data-not-block-aligned",
                kNonconforming,
                "the data size is not a whole number of blocks"},
    FindingKind{FindingId::kPadMissing, "pad-missing", kNonconforming,
                "an odd-sized chunk without its pad byte"},
    FindingKind{FindingId::kChunkIdUnprintable, "chunk-id-unprintable",
                kNonconforming, "a chunk id that is not printable ASCII"},
    FindingKind{FindingId::kDs64NotFirst, "ds64-not-first", kNonconforming,
                "the ds64 chunk is not the first chunk"},
    FindingKind{FindingId::kDs64SizeMismatch, "ds64-size-mismatch",
                kNonconforming, "a 32-bit size disagrees with its ds64 value"},
    FindingKind{FindingId::kSampleCountMismatch, "sample-count-mismatch",
                kNonconforming,
                "the fact or ds64 sample count disagrees with the data"},
    FindingKind{FindingId::kPadMissingAtEnd, "pad-missing-at-end", kNote,
                "the file ends right after an odd-sized chunk, without its "
                "pad byte"},
    FindingKind{FindingId::kPadNonzero, "pad-nonzero", kNote,
                "a pad byte that is not zero"},
    FindingKind{FindingId::kDataEmpty, "data-empty", kNote,
                "the data chunk holds no audio"},
    FindingKind{FindingId::kChunkListLong, "chunk-list-long", kNote,
                "more chunks than are examined one by one"},
    FindingKind{FindingId::kMd5Mismatch, "md5-mismatch", kDamaged,
                "the audio's MD5 is not the one its MD5 chunk holds"},
    FindingKind{FindingId::kAudioChanged, "audio-changed", kDamaged,
                "the audio's checksum changed while the file's size and time "
                "of writing stayed"},
    FindingKind{FindingId::kZeroedSectors, "zeroed-sectors", kDamaged,
                "zero bytes on 512-byte boundaries cut into sounding audio: "
                "lost sectors"},
    FindingKind{FindingId::kForeignBytes, "foreign-bytes", kDamaged,
                "text, or another file's header, inside the audio"},
    FindingKind{FindingId::kFrameSlip, "frame-slip", kDamaged,
                "the samples after a point line up only at another byte: "
                "bytes lost or inserted"},
    FindingKind{FindingId::kRepeatedBlock, "repeated-block", kDamaged,
                "a 4 KiB block of sounding audio repeats an earlier one "
                "verbatim, its neighbours do not"},
};

// The table is indexed by FindingId.
constexpr bool TableFollowsTheEnumeration() {
  // Each row's id must equal its index. KindOf and IsAudioFinding depend on this.
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (static_cast<std::size_t>(kKinds[i].id) != i) return false;
  }
  return true;
}
// Inserting a row out of FindingId order stops the build here.
static_assert(TableFollowsTheEnumeration());

// A size from the file as a signed count; sizes near 2^64 saturate.
std::int64_t Clamp(std::uint64_t size) {
  // Example: a size of 2^64 - 1 becomes INT64_MAX rather than a negative count.
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(size, static_cast<std::uint64_t>(INT64_MAX)));
}

// The clock of the first format, where the file holds enough of it.
AudioClock ClockOf(const ChunkLayout& layout) {
  // Fewer than 14 bytes of format yield a default clock, so Seconds and Frames may then give
  // nothing and messages leave out their times.
  if (!layout.format || layout.format->imageBytes < 14) return {};
  return ClockOf(*layout.format);
}

// Example: 1.5 gives " (1.500 s)"; with no seconds the text is empty, so callers can always append
// it.
std::string SecondsText(std::optional<double> seconds) {
  return seconds ? PrintfText(" (%.3f s)", *seconds) : std::string();
}

// Runs every rule over one layout and gathers the findings. A Rules object is built for a single
// Run, because Run moves its findings out.
class Rules {
 public:
  // The clock is worked out once from the first format chunk and shared by all rules that turn
  // bytes into seconds or frames.
  explicit Rules(const ChunkLayout& layout)
      : layout_(layout), clock_(ClockOf(layout)) {}

  // A file too small, or one that is not WAVE, gets a single finding. A CR-added transfer gets
  // only its own finding. Otherwise every rule runs, in a fixed order.
  std::vector<Finding> Run() {
    if (layout_.end == WalkEnd::kTooSmall) {
      Add(FindingId::kFileTooSmall, 0,
          PrintfText("%lld bytes: a WAV file needs at least 12 for its header",
                     Ll(layout_.fileSize)));
    } else if (layout_.end == WalkEnd::kNotWave) {
      Foreign();
    } else if (layout_.lineEnds.change == LineEndChange::kCrAdded) {
      // Every other finding would describe the transfer's damage, not the
      // file's own layout.
      LineEnds();
    } else {
      // Order matters only for ties: the stable sort keeps findings at equal offsets in the order
      // added. For example, at offset 12 ds64-missing (from Rf64) comes before no-fmt and no-data
      // (from Presence).
      LineEnds();
      Recordings();
      RiffSize();
      Tail();
      Rf64();
      Presence();
      FormatFields();
      Data();
      SampleCounts();
      Chunks();
    }
    std::stable_sort(
        findings_.begin(), findings_.end(),
        [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
    // Moves the list out; a second Run on the same object would return an empty list.
    return std::move(findings_);
  }

 private:
  // The reference it returns is valid only until the next Add, because push_back may reallocate.
  // Callers set the extra fields at once, and Chunks keeps indexes rather than pointers.
  Finding& Add(FindingId id, std::int64_t offset, std::string message) {
    Finding finding;
    finding.id = id;
    finding.severity = KindOf(id).severity;
    finding.offset = offset;
    finding.message = std::move(message);
    findings_.push_back(std::move(finding));
    return findings_.back();
  }

  // Audio bytes the file holds in its first data chunk.
  [[nodiscard]] std::int64_t AudioHeld() const {
    // Zero both when there is no data chunk and when it holds no bytes; RiffSize tells the two
    // apart with layout_.data.
    return layout_.data ? layout_.data->present : 0;
  }

  // Only one of the three findings is given, checked in this order: a known other format, then
  // zeros, then the general not-riff.
  void Foreign() {
    if (!layout_.foreignFormat.empty()) {
      Add(FindingId::kForeignFormat, 0,
          layout_.foreignFormat + " under a .wav name, not a WAV file")
          .format = layout_.foreignFormat;
    } else if (layout_.zeroFilled) {
      Add(FindingId::kZeroFilled, 0,
          PrintfText("the first %lld bytes are all zero",
                     Ll(std::min<std::int64_t>(layout_.fileSize, 4096))));
    } else {
      Add(FindingId::kNotRiff, 0,
          "no RIFF, RF64 or BW64 header with WAVE, and no format known");
    }
  }

  // A ds64 chunk that is present but cut short counts as not read.
  [[nodiscard]] bool Ds64Read() const {
    return layout_.ds64 && layout_.ds64->complete;
  }

  // How a size that was never written reads: "RIFF size is 0", "ds64 data
  // size is 0", "data size is 0x7FFFF000, a streaming writer's
  // placeholder", ...
  [[nodiscard]] std::string UnsetSizeText(const char* what,
                                          std::uint32_t field) const {
    // In an RF64 file with a readable ds64, the marker means the real size is in ds64, so the
    // fault lies in the ds64 value. Only a 0 or the marker is reported literally. Any other value
    // is called a placeholder.
    if (field == kSizeInDs64 && layout_.IsRf64() && Ds64Read()) {
      return PrintfText("ds64 %s size is 0", what);
    }
    if (field == 0 || field == kSizeInDs64) {
      return PrintfText("%s size is %s", what, field == 0 ? "0" : "0xFFFFFFFF");
    }
    return PrintfText("%s size is 0x%08X, a streaming writer's placeholder",
                      what, field);
  }

  // Handles one of three cases: a RIFF size never written, a RIFF size past the file's end, or a
  // RIFF size that ends before the chunks do.
  void RiffSize() {
    const std::uint32_t field = layout_.riffSizeField;
    if (layout_.riffSizeUnset) {
      // ds64-missing says it.
      if (layout_.IsRf64() && field != 0 && !Ds64Read()) return;
      // A bare header with nothing after it was never a recording: no-fmt
      // and no-data say what is wrong with it.
      if (layout_.fileSize <= 12) return;
      // Bytes of the first data chunk are what the unfinalised header failed to count.
      const std::int64_t audio = AudioHeld();
      // The bytes set here are listEnd less the 8 bytes of the RIFF id and size field, which is
      // the value the RIFF size would need.
      if (audio == 0 && layout_.data) {
        // A recording that never got audio lost none: its RIFF size is only
        // wrong.
        Add(FindingId::kRiffSizeShort, 4,
            UnsetSizeText("RIFF", field) +
                PrintfText(", the chunks end at byte %lld",
                           Ll(layout_.listEnd)))
            .bytes = layout_.listEnd - 8;
        return;
      }
      // The offset 4 points at the RIFF size field. The audio held and its duration let a report
      // say what a repair would keep.
      Finding& f = Add(
          FindingId::kHeaderUnfinalised, 4,
          UnsetSizeText("RIFF", field) +
              PrintfText(": the file holds %lld bytes of audio", Ll(audio)) +
              SecondsText(clock_.Seconds(audio)));
      f.bytes = audio;
      f.seconds = clock_.Seconds(audio);
      return;
    }
    // No further check follows truncation: the chunk list cannot be compared with a RIFF end that
    // is not in the file.
    const std::uint64_t riffEnd = layout_.RiffEnd();
    const auto fileSize = static_cast<std::uint64_t>(layout_.fileSize);
    if (riffEnd > fileSize) {
      // Example: the RIFF size says 1000 bytes and the file has 900, so missing is 100.
      const std::int64_t missing = Clamp(riffEnd - fileSize);
      Add(FindingId::kRiffTruncated, 4,
          PrintfText("RIFF size says the file is %llu bytes, it is %lld: %lld "
                     "bytes missing",
                     Ull(riffEnd), Ll(layout_.fileSize), Ll(missing)))
          .missingBytes = missing;
      return;
    }
    const auto listEnd = static_cast<std::uint64_t>(layout_.listEnd);
    // A RIFF size that leaves out only the last chunk's pad byte is common
    // and harmless.
    const bool onlyPad = listEnd == riffEnd + 1 && !layout_.chunks.empty() &&
                         layout_.chunks.back().pad == PadByte::kZero;
    if (riffEnd < listEnd && !onlyPad) {
      Add(FindingId::kRiffSizeShort, 4,
          PrintfText("RIFF size ends at byte %llu, the chunks at %llu",
                     Ull(riffEnd), Ull(listEnd)))
          .bytes = static_cast<std::int64_t>(listEnd - riffEnd);
    }
  }

  // The tail is the bytes after the walk stopped. Its finding is left out when a joined recording
  // or a truncated RIFF already explains them.
  void Tail() {
    if (layout_.end != WalkEnd::kTail) return;
    if (!layout_.recordings.empty()) return;  // recordings-joined says it
    // In a truncated file the last few bytes are a chunk header cut short:
    // riff-truncated already says so.
    if (!layout_.riffSizeUnset &&
        layout_.RiffEnd() > static_cast<std::uint64_t>(layout_.fileSize)) {
      return;
    }
    // The wording depends on whether the tail lies beyond the declared RIFF end or only beyond the
    // last chunk; with an unset RIFF size it is always the latter.
    const bool afterRiff =
        !layout_.riffSizeUnset &&
        static_cast<std::uint64_t>(layout_.tail) >= layout_.RiffEnd();
    std::string message =
        PrintfText("%lld %sbytes after the %s", Ll(layout_.tailBytes),
                   layout_.tailZero ? "zero " : "",
                   afterRiff ? "end of the RIFF chunk" : "last chunk");
    std::optional<double> seconds;
    // Only a tail of whole frames that continue the audio gets a duration, and that duration goes
    // into the message and the finding.
    if (layout_.tailContinuesAudio) {
      seconds = clock_.Seconds(layout_.tailBytes);
      message += ": whole frames that continue the audio" +
                 SecondsText(seconds) +
                 ", probably audio that a header written earlier does not "
                 "count";
    }
    // An all-zero tail is trailing-zeros; any other tail is trailing-bytes.
    Finding& f = Add(layout_.tailZero ? FindingId::kTrailingZeros
                                      : FindingId::kTrailingBytes,
                     layout_.tail, message);
    f.bytes = layout_.tailBytes;
    f.seconds = seconds;
  }

  // layout_.recordings holds the start of each recording after the first, so one entry means a
  // second recording.
  void Recordings() {
    const std::vector<std::int64_t>& at = layout_.recordings;
    if (at.empty()) return;
    std::string message =
        at.size() == 1
            ? PrintfText("a second RIFF WAVE recording starts at byte %lld",
                         Ll(at.front()))
            : PrintfText("%zu more RIFF WAVE recordings start at bytes %lld",
                         at.size(), Ll(at.front()));
    // The first offset and up to seven more are listed. Example: 10 offsets print 8, then ", ...".
    for (std::size_t i = 1; i < at.size() && i < 8; ++i) {
      message += PrintfText(", %lld", Ll(at[i]));
    }
    if (at.size() > 8) message += ", ...";
    // The count is the bytes from the first joined recording to the file's end, which is what
    // players never reach.
    Add(FindingId::kRecordingsJoined, at.front(),
        message + ": players play only the first")
        .bytes = layout_.fileSize - at.front();
  }

  // At most one text-transfer finding is added: CRs put in, or CRs taken out.
  void LineEnds() {
    const LayoutLineEnds& ends = layout_.lineEnds;
    if (ends.change == LineEndChange::kCrAdded) {
      Add(FindingId::kTextTransfer, 0,
          PrintfText("a text-mode (ASCII) transfer put a CR before each of "
                     "%lld line feeds: without them the file is the %llu "
                     "bytes its header declares",
                     Ll(ends.count), Ull(layout_.RiffEnd())))
          .bytes = ends.count;
    } else if (ends.change == LineEndChange::kCrRemoved) {
      // The bytes lost are the declared RIFF end less the file size. No bytes field is set,
      // because each lost byte shifts the rest.
      Add(FindingId::kTextTransfer, 0,
          PrintfText("a text-mode (ASCII) transfer took the CR out of every "
                     "CR LF pair: %llu bytes are gone, none of the %lld line "
                     "feeds has a CR before it, and the audio after the "
                     "first lost byte is shifted",
                     Ull(layout_.RiffEnd() -
                         static_cast<std::uint64_t>(layout_.fileSize)),
                     Ll(ends.count)));
    }
  }

  // Runs only for RF64/BW64 files. If the ds64 chunk is absent or short, ds64-missing is the only
  // finding, because its sizes cannot be compared.
  void Rf64() {
    if (!layout_.IsRf64()) return;
    const auto& ds64 = layout_.ds64;
    if (!ds64 || !ds64->complete) {
      Add(FindingId::kDs64Missing, 12,
          ds64 ? "the ds64 chunk is shorter than its 28 bytes"
               : "no ds64 chunk: the 64-bit sizes are unknown");
      return;
    }
    // The offset 12 is the first byte after the RIFF id, size and WAVE form type.
    if (ds64->offset != 12) {
      Add(FindingId::kDs64NotFirst, ds64->offset,
          PrintfText("ds64 chunk at byte %lld, not at 12", Ll(ds64->offset)));
    }
    const std::uint32_t riffField = layout_.riffSizeField;
    // 0xFFFFFFFF defers to ds64. Any other 32-bit value is compared with the ds64 value and
    // reported at the field's offset.
    if (riffField != 0xFFFFFFFF && ds64->riffSize != riffField) {
      Add(FindingId::kDs64SizeMismatch, 4,
          PrintfText("RIFF size %u, ds64 says %llu", riffField,
                     Ull(ds64->riffSize)));
    }
    const auto& data = layout_.data;
    // The offset data->offset + 4 points at the data chunk's size field.
    if (data && data->sizeField != 0xFFFFFFFF &&
        ds64->dataSize != data->sizeField) {
      Add(FindingId::kDs64SizeMismatch, data->offset + 4,
          PrintfText("data size %u, ds64 says %llu", data->sizeField,
                     Ull(ds64->dataSize)));
    }
  }

  // Missing chunks are reported at 12, where the chunk list begins.
  void Presence() {
    if (layout_.formatCount == 0) {
      Add(FindingId::kNoFmt, 12,
          "no format chunk: the audio cannot be decoded");
    }
    if (layout_.dataCount == 0) {
      Add(FindingId::kNoData, 12, "no data chunk: the file holds no audio");
    }
    // secondFormatAt and secondDataAt are negative when there is no second chunk; otherwise they
    // hold its offset.
    if (layout_.secondFormatAt >= 0) {
      Add(FindingId::kDuplicateFmt, layout_.secondFormatAt,
          PrintfText("%u format chunks", layout_.formatCount));
    }
    if (layout_.secondDataAt >= 0) {
      Add(FindingId::kDuplicateData, layout_.secondDataAt,
          PrintfText("%u data chunks: players use only the first",
                     layout_.dataCount));
    }
    // Only the first format and data chunks are compared.
    if (layout_.format && layout_.data &&
        layout_.data->offset < layout_.format->offset) {
      Add(FindingId::kDataBeforeFmt, layout_.data->offset,
          PrintfText("data chunk at byte %lld, format chunk at %lld",
                     Ll(layout_.data->offset), Ll(layout_.format->offset)));
    }
  }

  // Offsets below are relative to the format body: channels at +2, rate at +4, byte rate at +8,
  // block align at +12, bits at +14, valid bits at +18.
  void FormatFields() {
    if (!layout_.format) return;
    const LayoutFormat& format = *layout_.format;
    const std::int64_t body = format.offset + 8;
    // Capped at 40, the largest format read. Example: size 16 with 10 bytes present is cut; size
    // 100 with 40 present is not.
    const bool cut = static_cast<std::uint64_t>(format.imageBytes) <
                     std::min<std::uint64_t>(format.size, 40);
    // Below 14 bytes the channel, rate and align fields are not all present, so no further field
    // is checked.
    if (format.size < 14 || format.imageBytes < 14) {
      Add(FindingId::kFmtTooSmall, format.offset,
          cut ? PrintfText("format chunk of %llu bytes, cut short after %lld",
                           Ull(format.size), Ll(format.imageBytes))
              : PrintfText("format chunk of %llu bytes", Ull(format.size)));
      return;
    }
    const TWavFormatExtensibleInfo& image = format.image;
    const unsigned channels = image.channels();
    const std::uint32_t rate = image.fs();
    const unsigned align = image.align();
    // Bits exist only when 16 bytes were read; 0 stands for absent, and fmt-no-bits then explains
    // which way.
    const unsigned bits = format.imageBytes >= 16 ? image.bits() : 0;
    // Rounded up to whole bytes: 24 bits give 3, 12 bits give 2.
    const unsigned bytesPerSample = (bits + 7) / 8;
    const std::uint16_t tag = EffectiveTag(format);
    // The tag comes from EffectiveTag, while the extensible test below uses the raw tag. The
    // zero-bits and the align and byte-rate checks apply only to tags IsFramedTag accepts.
    const bool framed = IsFramedTag(tag);

    if (channels == 0) Add(FindingId::kFmtNoChannels, body + 2, "0 channels");
    if (rate == 0) Add(FindingId::kFmtNoSampleRate, body + 4, "sample rate 0");
    if (framed && bits == 0) {
      Add(FindingId::kFmtNoBits, body + 14,
          format.imageBytes >= 16 ? std::string("0 bits per sample")
          : cut ? PrintfText("the format chunk is cut short after %lld "
                             "bytes, before its bits per sample",
                             Ll(format.imageBytes))
                : PrintfText("a format chunk of %llu bytes has no bits per "
                             "sample",
                             Ull(format.size)));
    }
    if (image.tag() == kTagExtensible) {
      // Needs all 40 bytes read and an extension size of at least 22; otherwise the valid bits are
      // not compared.
      if (format.imageBytes < 40 || image.size() < 22) {
        Add(FindingId::kFmtExtensionShort, format.offset,
            PrintfText(
                "extensible format of %llu bytes with %u extension bytes",
                Ull(format.size), image.size()));
      } else if (image.samples().validbits > bits) {
        Add(FindingId::kFmtValidBits, body + 18,
            PrintfText("%u valid bits in a %u-bit container",
                       image.samples().validbits, bits));
      }
    }
    // Without channels or bits the expected block align cannot be worked out.
    if (!framed || channels == 0 || bits == 0) return;
    // Example: 2 channels of 24 bits need a block align of 6.
    if (align != channels * bytesPerSample) {
      Add(FindingId::kFmtBlockAlign, body + 12,
          PrintfText("block align %u, %u channels of %u bits need %u", align,
                     channels, bits, channels * bytesPerSample));
    }
    // Example: 48000 Hz with block align 6 need a byte rate of 288000. The product is taken in 64
    // bits so it cannot overflow.
    if (rate > 0 && align > 0 &&
        image.byterate() != static_cast<std::uint64_t>(rate) * align) {
      Add(FindingId::kFmtByteRate, body + 8,
          PrintfText("byte rate %u, %u Hz with block align %u need %llu",
                     image.byterate(), rate, align,
                     Ull(static_cast<std::uint64_t>(rate) * align)));
    }
  }

  // Only the first data chunk is judged here; the others are handled by Presence and Chunks.
  void Data() {
    if (!layout_.data) return;
    const LayoutChunk& data = *layout_.data;
    // Same deferral as in RiffSize: an RF64 marker without a readable ds64 is left to
    // ds64-missing.
    if (data.sizeUnset && layout_.IsRf64() && data.sizeField != 0 &&
        !Ds64Read()) {
      return;  // 0xFFFFFFFF without ds64: ds64-missing says it
    }
    // Reported at the size field, with the audio present and its duration, as in RiffSize.
    if (data.sizeUnset) {
      const std::int64_t audio = data.present;
      Finding& f = Add(
          FindingId::kHeaderUnfinalised, data.offset + 4,
          UnsetSizeText("data", data.sizeField) +
              PrintfText(": the file holds %lld bytes of audio", Ll(audio)) +
              SecondsText(clock_.Seconds(audio)));
      f.bytes = audio;
      f.seconds = clock_.Seconds(audio);
      return;
    }
    // A truncated data chunk returns early, so the wrap, empty and alignment checks never run on
    // it.
    if (!data.Whole()) {
      const std::int64_t declared = Clamp(data.size);
      // Missing bytes count any partial last frame, while the frame count below treats that frame
      // as lost.
      const std::int64_t missing = declared - data.present;
      // Floored, so that a file missing any audio never reads 100 %.
      const double percent =
          std::floor(10000.0 * static_cast<double>(data.present) /
                     static_cast<double>(declared)) /
          100.0;
      // Frames: those declared less the whole ones present, which is what
      // a repaired copy keeps; a frame cut short is a frame missing.
      std::optional<std::int64_t> frames;
      std::optional<double> seconds = clock_.Seconds(missing);
      // When the clock knows frames, frames and seconds are recomputed from whole frames;
      // otherwise seconds stay as the raw missing bytes in time.
      if (const auto all = clock_.Frames(declared)) {
        frames = *all - *clock_.Frames(data.present);
        seconds = clock_.Seconds(*frames * clock_.blockAlign);
      }
      // Example: 1000 declared and 599 present report 401 missing and 59.90 % present.
      Finding& f = Add(
          FindingId::kDataTruncated, data.offset,
          PrintfText("data chunk declares %lld bytes, %lld are present: %lld "
                     "bytes missing",
                     Ll(declared), Ll(data.present), Ll(missing)) +
              SecondsText(seconds) + PrintfText(", %.2f %% present", percent));
      f.missingBytes = missing;
      f.missingFrames = frames;
      f.missingSeconds = seconds;
      f.presentPercent = percent;
      return;
    }
    // The finding carries the full 64-bit size and its duration, since the 32-bit field alone
    // understates it.
    if (layout_.sizesWrapped > 0) {
      Finding& f = Add(
          FindingId::kSizeWrapped, data.offset + 4,
          PrintfText("data size %u wrapped past 4 GiB: the data chunk holds "
                     "%llu bytes",
                     data.sizeField, Ull(data.size)) +
              SecondsText(clock_.Seconds(Clamp(data.size))));
      f.bytes = Clamp(data.size);
      f.seconds = clock_.Seconds(Clamp(data.size));
    }
    // An empty chunk is only a note. The alignment test runs only for a non-empty chunk with a
    // known block align. Example: size 1001 with align 4 leaves 1 byte of a last block.
    if (data.size == 0) {
      Add(FindingId::kDataEmpty, data.offset, "data chunk of 0 bytes");
    } else if (clock_.blockAlign > 0 &&
               data.size % static_cast<std::uint64_t>(clock_.blockAlign) != 0) {
      Add(FindingId::kDataNotBlockAligned, data.offset + 4,
          PrintfText(
              "data size %llu is not a multiple of block align %lld: "
              "%llu bytes of a last block",
              Ull(data.size), Ll(clock_.blockAlign),
              Ull(data.size % static_cast<std::uint64_t>(clock_.blockAlign))));
    }
  }

  // A sample count that disagrees with the frames in the data, for formats
  // of fixed frames. A count of 0 means not written and is passed over.
  void SampleCounts() {
    const auto& data = layout_.data;
    if (!data || !data->Whole() || data->sizeUnset) return;
    // Frames gives nothing for formats the clock cannot count, and then no count is compared.
    const std::optional<std::int64_t> frames =
        clock_.Frames(static_cast<std::int64_t>(data->size));
    if (!frames) return;
    const auto check = [&](std::uint64_t count, std::int64_t at,
                           const char* where) {
      // Example: data of 4000 bytes at align 4 holds 1000 frames, so a fact count of 999 is
      // reported and a count of 0 is not.
      if (count == 0 || count == static_cast<std::uint64_t>(*frames)) return;
      Add(FindingId::kSampleCountMismatch, at,
          PrintfText("%s sample count %llu, the data holds %lld frames", where,
                     Ull(count), Ll(*frames)));
    };
    if (layout_.fact && layout_.fact->sampleCount) {
      // The offset is the fact body, where the count starts.
      check(*layout_.fact->sampleCount, layout_.fact->offset + 8, "fact");
    }
    if (layout_.IsRf64() && layout_.ds64 && layout_.ds64->complete) {
      // The ds64 body holds 8-byte RIFF and data sizes before the sample count, hence 16 past the
      // body.
      check(layout_.ds64->sampleCount, layout_.ds64->offset + 8 + 16, "ds64");
    }
  }

  // Faults of single chunks, one finding per id with the first offset.
  void Chunks() {
    // Indexes rather than pointers, because later Adds may move the vector.
    std::map<FindingId, std::size_t> first;  // id: index in findings_
    // The message is a callable so its text is built only for the first finding of an id; later
    // ones only add to count.
    const auto fold = [&](FindingId id, std::int64_t offset,
                          std::uint64_t count, auto message) {
      const auto found = first.find(id);
      if (found != first.end()) {
        findings_[found->second].count += count;
        return;
      }
      Add(id, offset, message()).count = count;
      first[id] = findings_.size() - 1;
    };
    for (const LayoutChunk& chunk : layout_.chunks) {
      // The text form of the id is made once per chunk and shared by every message below.
      const std::string id = PrintableIdText(chunk.id.data());
      if (!IsPrintableId(chunk.id.data())) {
        fold(FindingId::kChunkIdUnprintable, chunk.offset, chunk.repeat, [&] {
          // An all-zero id with size 0 gets its own wording.
          const bool zeros = AllZero(chunk.id.data(), 4) && chunk.size == 0;
          return zeros ? std::string("an empty chunk with an all-zero id")
                       : "chunk id \"" + id + "\" is not printable ASCII";
        });
      }
      // A pad byte is looked at only after a whole body.
      const std::int64_t padAt = chunk.BodyOffset() + chunk.present;
      if (chunk.pad == PadByte::kSkipped) {
        fold(FindingId::kPadMissing, padAt, 1, [&] {
          return "\"" + id + "\" chunk of odd size " +
                 std::to_string(chunk.size) +
                 " has no pad byte: the next chunk starts right after it";
        });
      } else if (chunk.pad == PadByte::kMissing) {
        // Nothing follows, so no reader is misled: Python's wave module
        // writes odd data this way.
        fold(FindingId::kPadMissingAtEnd, padAt, 1, [&] {
          return "\"" + id + "\" chunk of odd size " +
                 std::to_string(chunk.size) +
                 " ends the file without a pad byte";
        });
      } else if (chunk.pad == PadByte::kNonZero) {
        fold(FindingId::kPadNonzero, padAt, 1, [&] {
          return "pad byte of the \"" + id + "\" chunk is not zero";
        });
      }
      // A truncated first data chunk belongs to data-truncated. A truncated later data chunk is
      // still reported here.
      const bool isFirstData =
          layout_.data && chunk.offset == layout_.data->offset;
      if (!chunk.Whole() && !isFirstData) {
        const std::int64_t missing =
            Clamp(chunk.size - static_cast<std::uint64_t>(chunk.present));
        // Truncations are not folded: each truncated chunk gets its own finding with its missing
        // bytes.
        Finding& f = Add(FindingId::kChunkTruncated, chunk.offset,
                         "\"" + id + "\" chunk declares " +
                             std::to_string(chunk.size) + " bytes, " +
                             std::to_string(chunk.present) + " are present");
        f.missingBytes = missing;
      }
    }
    // Some chunks were counted but not recorded. The note sits at the end of the last recorded
    // chunk.
    if (layout_.chunksNotRecorded > 0) {
      Add(FindingId::kChunkListLong, layout_.chunks.back().End(),
          PrintfText("%llu chunks after the first %zu were only counted",
                     Ull(layout_.chunksNotRecorded), layout_.chunks.size()));
    }
  }

  const ChunkLayout& layout_;
  AudioClock clock_;
  std::vector<Finding> findings_;
};

}  // namespace

std::string_view SeverityName(Severity severity) {
  switch (severity) {
    case kNote:
      return "note";
    case kNonconforming:
      return "nonconforming";
    case kDamaged:
      return "damaged";
  }
  // Reached only for a value outside the three named severities.
  return "";
}

std::span<const FindingKind> FindingKinds() { return kKinds; }

// A direct index, valid because the static_assert ties row order to FindingId.
const FindingKind& KindOf(FindingId id) {
  return kKinds[static_cast<std::size_t>(id)];
}

// A linear search over the names in kKinds; an unknown name gives nullopt.
std::optional<FindingId> FindingIdNamed(std::string_view name) {
  for (const FindingKind& kind : kKinds) {
    if (kind.name == name) return kind.id;
  }
  return std::nullopt;
}

// A fresh Rules for each call, so the single-use Run holds. The result is sorted by offset.
std::vector<Finding> FindingsOf(const ChunkLayout& layout) {
  return Rules(layout).Run();
}

// Relies on worse severities comparing greater. An empty list gives nullopt.
std::optional<Severity> WorstOf(const std::vector<Finding>& findings) {
  std::optional<Severity> worst;
  for (const Finding& finding : findings) {
    if (!worst || finding.severity > *worst) worst = finding.severity;
  }
  return worst;
}

bool FindingsFail(const std::vector<Finding>& findings, bool strict) {
  const std::optional<Severity> worst = WorstOf(findings);
  // Damage always fails; nonconforming fails only when strict; notes never fail.
  return worst && (*worst == kDamaged || (strict && *worst == kNonconforming));
}

// True for anything above a note, whatever the strict setting.
bool FindingsNeedAttention(const std::vector<Finding>& findings) {
  const std::optional<Severity> worst = WorstOf(findings);
  return worst && *worst >= kNonconforming;
}

// The first in list order, which after FindingsOf is the lowest offset.
const Finding* FirstDamaged(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    if (finding.severity == kDamaged) return &finding;
  }
  return nullptr;
}

// Table order equals FindingId order, so every id from kMd5Mismatch on is one of the six audio
// rows that end kKinds.
bool IsAudioFinding(FindingId id) { return id >= FindingId::kMd5Mismatch; }

// Only the five format findings for a field that is short, missing or zero count. The block-align,
// byte-rate and valid-bits disagreements do not.
bool IsFormatContradiction(const Finding& finding) {
  switch (finding.id) {
    case FindingId::kFmtTooSmall:
    case FindingId::kFmtNoChannels:
    case FindingId::kFmtNoSampleRate:
    case FindingId::kFmtNoBits:
    case FindingId::kFmtExtensionShort:
      return true;
    default:
      return false;
  }
}

// Returns data-truncated as soon as it is found. Otherwise it returns the last riff-truncated
// seen, or null.
const Finding* LossOf(const std::vector<Finding>& findings) {
  const Finding* loss = nullptr;
  for (const Finding& f : findings) {
    if (f.id == FindingId::kDataTruncated) return &f;
    if (f.id == FindingId::kRiffTruncated) loss = &f;
  }
  return loss;
}

}  // namespace brevolt
