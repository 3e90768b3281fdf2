// Deep findings: every fault of one file's chunk layout, graded, with the
// loss measured where audio is missing. Findings are a function of the
// layout alone (see chunk_layout.h); the fixed verdict of ReadAudioInfo is
// kept beside them unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevolt/audio_digest.h"
#include "brevolt/audio_file.h"
#include "brevolt/chunk_layout.h"

namespace brevolt {

enum class Severity : std::uint8_t {
  kNote = 1,           // harmless and worth knowing
  kNonconforming = 2,  // every sample is there, but a RIFF/WAVE rule is broken
  kDamaged = 3,        // audio is missing, or players cannot find it
};

// "note", "nonconforming" or "damaged".
std::string_view SeverityName(Severity severity);

// Every kind of finding, in the order the README's table lists them. The
// text ids (FindingKind::name) are what every output and stored catalog
// holds; code names a kind by its enumerator, so a misspelt one does not
// compile.
enum class FindingId : std::uint8_t {
  kFileTooSmall,
  kForeignFormat,
  kZeroFilled,
  kNotRiff,
  kRiffTruncated,
  kHeaderUnfinalised,
  kDataTruncated,
  kChunkTruncated,
  kNoFmt,
  kNoData,
  kDuplicateData,
  kFmtTooSmall,
  kFmtNoChannels,
  kFmtNoSampleRate,
  kFmtNoBits,
  kFmtExtensionShort,
  kDs64Missing,
  kSizeWrapped,
  kRecordingsJoined,
  kTextTransfer,
  kRiffSizeShort,
  kTrailingZeros,
  kTrailingBytes,
  kDataBeforeFmt,
  kDuplicateFmt,
  kFmtBlockAlign,
  kFmtByteRate,
  kFmtValidBits,
  kDataNotBlockAligned,
  kPadMissing,
  kChunkIdUnprintable,
  kDs64NotFirst,
  kDs64SizeMismatch,
  kSampleCountMismatch,
  kPadMissingAtEnd,
  kPadNonzero,
  kDataEmpty,
  kChunkListLong,
  // Found only by reading the audio (brevolt-scan --audio).
  kMd5Mismatch,
  kAudioChanged,
  kZeroedSectors,
  kForeignBytes,
  kFrameSlip,
  kRepeatedBlock,
};

// One kind of finding: its id, its stable text id, its severity and what it
// means.
struct FindingKind {
  FindingId id;
  std::string_view name;
  Severity severity;
  std::string_view meaning;
};

// Every kind of finding, indexed by FindingId.
std::span<const FindingKind> FindingKinds();
const FindingKind& KindOf(FindingId id);
// The kind whose text id is `name`; empty when none is.
std::optional<FindingId> FindingIdNamed(std::string_view name);

struct Finding {
  FindingId id{};
  Severity severity = Severity::kNote;
  std::int64_t offset = 0;  // the byte the finding concerns
  std::string message;
  // Whether brevolt-salvage makes a copy that no longer has this fault (set
  // by InspectDeep, from the salvage plan; notes are never repaired).
  bool recoverable = false;
  // Chunks of the same fault folded into this finding; offset is the first.
  std::uint64_t count = 1;

  // Measures, where they apply. Missing audio: bytes, whole frames and
  // seconds missing, and the percent of the declared audio present.
  std::optional<std::int64_t> missingBytes;
  std::optional<std::int64_t> missingFrames;
  std::optional<double> missingSeconds;
  std::optional<double> presentPercent;
  // The bytes the finding covers (trailing bytes, audio a header never
  // counted) and, for audio, their length in seconds.
  std::optional<std::int64_t> bytes;
  std::optional<double> seconds;
  // Damage inside the audio: where it lies in the recording, in seconds.
  std::optional<double> at;
  // The format found under a .wav name.
  std::optional<std::string> format;

  // The kind's text id, as every output shows it.
  [[nodiscard]] std::string_view Name() const { return KindOf(id).name; }
};

// The findings of one layout, ordered by offset.
std::vector<Finding> FindingsOf(const ChunkLayout& layout);

// The worst severity among `findings`; empty when there are none.
std::optional<Severity> WorstOf(const std::vector<Finding>& findings);

// Whether the findings fail the file: a damaged finding, or with `strict` a
// nonconforming one too.
bool FindingsFail(const std::vector<Finding>& findings, bool strict);
// Whether the findings alone call for attention (a report row, a repaired
// copy): their worst is nonconforming or damaged.
bool FindingsNeedAttention(const std::vector<Finding>& findings);
// The first damaged finding; null when there is none.
const Finding* FirstDamaged(const std::vector<Finding>& findings);
// The finding that measures the file's loss of audio: the data chunk's
// truncation, else the RIFF chunk's; null when there is none.
const Finding* LossOf(const std::vector<Finding>& findings);
// A finding that only reading the audio through finds (--audio).
bool IsAudioFinding(FindingId id);
// A damaged finding of the format chunk: the audio cannot be decoded as
// the format stands.
bool IsFormatContradiction(const Finding& finding);

// One file inspected both ways: the fixed verdict and the deep findings.
struct DeepInspection {
  TAudioInfo info;                       // as ReadAudioInfo leaves it
  std::optional<EWavFileError> failure;  // the fixed verdict; empty: passed
  // Empty when the file was never opened (no such file, no .wav name).
  std::optional<ChunkLayout> layout;
  std::vector<Finding> findings;
  // With the audio read too: its checksum and MD5 check (the findings of
  // the audio are among `findings`).
  std::optional<AudioDigest> audio;
};

// Both inspections over one source: one walk for the layout, then the fixed
// reader served from the bytes that walk fetched; with `audio`, then the
// audio read through (CheckAudio).
DeepInspection InspectDeep(ByteSource& Source, bool audio = false);

// As ReadAudioInfoIn for the path (the same existence, extension and open
// rules), then InspectDeep. The platform's open error passes through.
DeepInspection InspectDeep(const std::filesystem::path& FileName);

}  // namespace brevolt
