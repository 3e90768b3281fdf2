/*
 * Holds the property checks that fuzz targets run on arbitrary bytes, each ending in abort() when
 * a rule breaks so the fuzzer records a crash. CheckAudioBytes runs the structure reader alone.
 * CheckDeepBytes runs the deep inspection and compares its verdict with a separate reader pass. It
 * then bounds the layout, findings, audio digest and salvage plan, and reads the planned copy
 * back. CheckCarveBytes applies the same bounds to every carving, and CheckVersionText checks that
 * parsing a version gives the same answer twice.
 */
#include "support/fuzz_checks.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "brevolt/audio_check.h"
#include "brevolt/audio_file.h"
#include "brevolt/carve.h"
#include "brevolt/errors.h"
#include "brevolt/findings.h"
#include "brevolt/salvage_plan.h"
#include "brevolt/version.h"
#include "support/memory_source.h"

namespace brevolt::test {
namespace {

// abort() rather than assert, so the check still stops the run when NDEBUG is set.
void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

void CheckAudioBytes(const std::uint8_t* data, std::size_t size) {
  MemorySource source(std::string(reinterpret_cast<const char*>(data), size));
  TAudioInfo info;
  const auto filesize = static_cast<std::int64_t>(size);
  try {
    ReadAudioStructure(info, source);
  } catch (const EWavFileError& e) {
    Require(e.ErrorCode() >= 5 && e.ErrorCode() <= 10);
    Require(e.Pos() >= 0 && e.Pos() <= filesize);
    return;
  }
  Require(info.filesize == filesize);
  Require(info.dataposition >= 0 && info.datasize >= 0);
  Require(info.dataposition + info.datasize <= filesize);
  Require(info.format.formatextradata.size() <=
          static_cast<std::size_t>(kMaxFormatExtraBytes));
}

void CheckDeepBytes(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto filesize = static_cast<std::int64_t>(size);
  MemorySource source(bytes);
  const DeepInspection deep = InspectDeep(source);

  // A second source keeps the standalone pass apart from the reads the deep pass already made.
  MemorySource alone(bytes);
  TAudioInfo info;
  try {
    ReadAudioStructure(info, alone);
    Require(!deep.failure);
    Require(deep.info.datasize == info.datasize &&
            deep.info.dataposition == info.dataposition &&
            deep.info.format.formattype == info.format.formattype);
  } catch (const EWavFileError& e) {
    // On rejection the deep failure must match code, position and message exactly, so both paths
    // report one error.
    Require(deep.failure && deep.failure->ErrorCode() == e.ErrorCode() &&
            deep.failure->Pos() == e.Pos() &&
            std::string(deep.failure->what()) == e.what());
  }

  // A layout is required even when the reader rejected the file.
  Require(deep.layout.has_value());
  const ChunkLayout& layout = *deep.layout;
  Require(layout.chunks.size() <= ChunkLayout::kMaxChunks);
  Require(layout.listEnd >= 0 && layout.listEnd <= filesize);
  for (const LayoutChunk& chunk : layout.chunks) {
    Require(chunk.present >= 0 &&
            chunk.BodyOffset() + chunk.present <= filesize);
    // Unless sizeUnset, the bytes present may not exceed the chunk's declared size.
    Require(chunk.sizeUnset ||
            static_cast<std::uint64_t>(chunk.present) <= chunk.size);
  }
  for (const Finding& finding : deep.findings) {
    bool known = false;
    // The id and severity must both match the same listed kind.
    for (const FindingKind& kind : FindingKinds()) {
      known =
          known || (kind.id == finding.id && kind.severity == finding.severity);
    }
    Require(known);
    Require(finding.offset >= 0 && finding.offset <= filesize);
    Require(!finding.message.empty() && finding.count >= 1);
    Require(!finding.missingBytes || *finding.missingBytes > 0);
    Require(!finding.presentPercent ||
            (*finding.presentPercent >= 0 && *finding.presentPercent <= 100));
  }

  // The audio read through: a checksum of the audio that is there, and
  // findings inside the file.
  const AudioCheck audio = CheckAudio(source, layout);
  Require(audio.digest.xxh3.size() == 32);
  Require(audio.digest.bytes >= 0 && audio.digest.bytes <= filesize);
  for (const Finding& finding : audio.findings) {
    Require(finding.offset >= 0 && finding.offset <= filesize);
    Require(!finding.bytes || *finding.bytes >= 0);
    Require(!finding.message.empty());
  }

  // The plan describes a copy made only of the file's bytes and its own,
  // and a finding is recoverable only where salvage makes a copy.
  const SalvagePlan plan = PlanSalvage(deep);
  const bool repair = plan.outcome == SalvageOutcome::kRepair;
  for (const Finding& finding : deep.findings) {
    // A finding may be marked recoverable only when the plan repairs.
    Require(!finding.recoverable || repair);
  }
  if (!repair) return;
  std::int64_t total = 0;
  for (const CopyPiece& piece : plan.pieces) {
    // Zero-length pieces skip the bounds check; every other piece must read a range inside the
    // file.
    Require(piece.length == 0 ||
            (piece.from >= 0 && piece.from + piece.length <= filesize));
    total += piece.Size();
  }
  Require(total == plan.copySize);
  PlannedCopy copy(plan, source);
  std::vector<std::uint8_t> copied(static_cast<std::size_t>(plan.copySize));
  // Reading the whole copy back runs every piece against MemorySource, whose ReadAt throws
  // std::out_of_range for any read outside the file.
  copy.ReadAt(0, copied.data(), copied.size());
}

void CheckCarveBytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  // The first byte chooses the format looked for without a header.
  static const char* const kFormats[] = {"", "44100:16:2", "48000:24:2",
                                         "8000:8:1", "48000:32:1:float"};
  // Example: a first byte of 7 gives 7 % 5 = 2, choosing "48000:24:2"; the remaining bytes become
  // the image.
  const std::string formatText = kFormats[data[0] % std::size(kFormats)];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto imageSize = static_cast<std::int64_t>(bytes.size());
  MemorySource image(bytes);
  CarveOptions options;
  std::string why;
  // The empty entry leaves options.format unset; the parse message in why is not checked.
  if (!formatText.empty()) options.format = ParseRawFormat(formatText, why);
  const CarveResult result = CarveImage(image, options);
  // An in-memory image has no unreadable sectors, so any counted here, or any failure, breaks the
  // rule.
  Require(result.unreadableSectors == 0 && result.failures.empty());
  std::int64_t last = -1;
  for (const Carving& carving : result.carvings) {
    // Offsets may repeat but never go back; last starts at -1 so a first offset of 0 passes.
    Require(carving.offset >= last);
    last = carving.offset;
    Require(carving.offset >= 0 && carving.length > 0 &&
            carving.offset + carving.length <= imageSize);
    const SalvagePlan& plan = carving.plan;
    Require(plan.outcome != SalvageOutcome::kRefused);
    std::int64_t total = 0;
    for (const CopyPiece& piece : plan.pieces) {
      Require(piece.length == 0 ||
              (piece.from >= 0 && piece.from + piece.length <= imageSize));
      total += piece.Size();
    }
    Require(total == plan.copySize);
    // placement is optional; when present it starts no earlier than the carving and ends inside
    // the image.
    if (carving.placement) {
      Require(carving.placement->start >= carving.offset &&
              carving.placement->end <= imageSize);
    }
    // The copy reads back whole.
    PlannedCopy copy(plan, image);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(copy.Size()));
    // An empty copy skips ReadAt.
    if (!out.empty()) copy.ReadAt(0, out.data(), out.size());
  }
}

void CheckVersionText(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::int32_t first = 0;
  bool failed = false;
  try {
    first = VersionToNumber(text);
  } catch (const EConvertError&) {
    failed = true;
  }
  // On success a second call must return the same number.
  if (!failed) {
    Require(VersionToNumber(text) == first);
    return;
  }
  // On failure a second call must throw too; if it returns instead, the abort below fires.
  try {
    VersionToNumber(text);
  } catch (const EConvertError&) {
    return;
  }
  std::abort();
}

}  // namespace brevolt::test
