// The repair of a damaged file, decided from its deep inspection alone: what
// a playable copy holds (new header bytes and ranges of the original), what
// each repair changed, and why a file cannot be salvaged. A pure function of
// the chunk layout and its findings; writing the copy is the caller's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brevolt/findings.h"

namespace brevolt {

enum class SalvageOutcome : std::uint8_t {
  kFine,     // nothing to salvage: the file passes, or nothing needs repair
  kRefused,  // damaged, and no playable copy can be made from it
  kRepair,   // a copy with the repairs below
};

// One change the copy makes to the original.
struct SalvageRepair {
  // What was changed: "RIFF size", "data size", "ds64 data size", "pad
  // byte", "trailing bytes", "chunk", ...
  std::string field;
  std::int64_t offset = 0;  // in the original: the field, chunk or bytes
  // The value before and after, for fields that hold a number.
  std::optional<std::uint64_t> oldValue;
  std::optional<std::uint64_t> newValue;
  std::int64_t bytesDropped = 0;  // of the original, not in the copy
  std::string action;             // what was done, as a sentence
};

// A piece of the copy: `bytes` as they are when `length` is 0, otherwise
// `length` bytes of the original from `from`; with `lineEndsUndone`, those
// bytes with the CR of every CR LF pair left out, `undoneSize` of them.
struct CopyPiece {
  std::string bytes;
  std::int64_t from = 0;
  std::int64_t length = 0;
  bool lineEndsUndone = false;
  std::int64_t undoneSize = 0;

  [[nodiscard]] std::int64_t Size() const {
    if (lineEndsUndone) return undoneSize;
    return length > 0 ? length : static_cast<std::int64_t>(bytes.size());
  }
};

struct SalvagePlan {
  SalvageOutcome outcome = SalvageOutcome::kFine;
  // kRefused: why, for the user ("no format chunk", ...).
  std::string reason;
  // kRepair: the copy, piece after piece, and its length.
  std::vector<CopyPiece> pieces;
  std::int64_t copySize = 0;
  std::vector<SalvageRepair> repairs;  // in the order of their offsets
  std::int64_t bytesDropped = 0;       // the sum over the repairs
  // The audio the copy keeps: bytes, whole frames where the format has
  // them, and its duration where the format tells it.
  std::int64_t audioBytes = 0;
  std::optional<std::int64_t> frames;
  std::optional<double> seconds;
  // The copy is an RF64 file (it was one, or it must be one to pass 4 GiB).
  bool rf64 = false;
};

// The copies this size or larger need RF64: their RIFF size does not fit in
// 32 bits.
inline constexpr std::int64_t kRf64Threshold = std::int64_t{1} << 32;

// The copy a plan describes, read without writing it: literal pieces from
// the plan, ranges from the original. The salvage writes its copy from
// here, and the deep inspection reads it to learn which findings a copy
// repairs; a copy of several GiB costs no more than the bytes read.
class PlannedCopy final : public ByteSource {
 public:
  PlannedCopy(const SalvagePlan& plan, ByteSource& original)
      : plan_(plan), original_(original) {}

  [[nodiscard]] std::int64_t Size() const override { return plan_.copySize; }
  // Read as the original is, so that a walk of the copy asks for the bytes
  // a walk of the original already fetched.
  [[nodiscard]] ReadSizes HeaderReads() const override {
    return original_.HeaderReads();
  }
  void ReadAt(std::int64_t offset, std::uint8_t* into,
              std::size_t count) override;

 private:
  // Reads `count` bytes from `skip` on of a piece with its line ends
  // undone.
  void ReadUndone(const CopyPiece& piece, std::int64_t skip, std::uint8_t* into,
                  std::size_t count);

  const SalvagePlan& plan_;
  ByteSource& original_;
  // Where reading an undone piece can start again: an offset in the piece
  // as undone, and the offset in the original it comes from.
  std::map<std::int64_t, std::int64_t> resumeAt_;
};

struct SalvageOptions {
  // Bytes after the data chunk that continue its audio (see
  // ChunkLayout::tailContinuesAudio) are kept as audio, not dropped.
  bool keepTrailingAudio = false;
};

// Decides the salvage of an inspected file. A file needs one when it fails
// the fixed tests or has a damaged or nonconforming finding; it gets a copy
// when the layout still shows a format and audio, and the copy would change
// something. An inspection without a layout (the file was never opened) is
// refused.
SalvagePlan PlanSalvage(const DeepInspection& inspection,
                        const SalvageOptions& options = {});

// The copy of a file that needs no repair, as it is: one range of
// `layout.fileSize` bytes, with its audio counted. For a recording that is
// copied out of a larger file (joined recordings, a carved card).
SalvagePlan PlanCopyAsIs(const ChunkLayout& layout);

}  // namespace brevolt
