// A repaired copy of one file, made the one way every program makes it: the
// deep inspection, the salvage plan, the copy written under a temporary name
// beside its own, flushed, inspected again, and only then given its name.
// The original is opened read-only and never changed. brevolt-salvage and
// the window both make their copies here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brevolt/headerless.h"
#include "brevolt/salvage_plan.h"

namespace brevolt {

namespace platform {
class CopySource;
}

enum class CopyStatus : std::uint8_t {
  kSalvaged,     // the copy was written and passed (with dryRun: would be)
  kFine,         // nothing to salvage
  kNotSalvaged,  // no copy: the file cannot be repaired, or its place is taken
  kError,        // the file could not be read or the copy not written
};

// One copy's outcome.
struct SalvagedCopy {
  CopyStatus status = CopyStatus::kFine;
  std::filesystem::path copy;  // where the copy is, or would have been
  std::string reason;          // kNotSalvaged and kError: why
  // kNotSalvaged because a file has the copy's name (CopyOptions::replace
  // would replace it).
  bool nameTaken = false;
  SalvagePlan plan;
  // A recording joined after the first in the same file: its number (2 for
  // the second) and where it starts; 0 for the file itself.
  std::size_t take = 0;
  std::int64_t takeAt = 0;
  // A copy whose header was made new: where its audio was found.
  std::optional<AudioPlacement> placement;
};

struct CopyOptions {
  bool dryRun = false;             // plan and report, write nothing
  bool replace = false;            // replace a file with the copy's name
  bool keepTrailingAudio = false;  // see SalvageOptions
  // For a file whose own header cannot say what its audio is: the format to
  // put in front of its audio, or empty with `why` set. Unset: such files
  // are refused as their plan refuses them.
  std::function<std::optional<RawFormat>(const std::filesystem::path& file,
                                         std::string& why)>
      headerFor;
  // Asked between the copies of one file; true stops before the next.
  std::function<bool()> stopped;
};

// Salvages `file` to `copy`: the file's own copy first, then one for each
// recording joined after it, named as `copy` with ".take2", ".take3", ...
// before its extension. `report` is given each outcome as it is made.
void SalvageFile(const std::filesystem::path& file,
                 const std::filesystem::path& copy, const CopyOptions& options,
                 const std::function<void(const SalvagedCopy&)>& report);

// Writes the copy that `result.plan` describes, of `original` (the file at
// `originalPath`), to `copy`, as SalvageFile writes its copies; for
// recordings that are not files of their own (carved from an image).
// Refused when a file has the copy's name (unless `options.replace`) or is
// the original itself.
void WriteSalvageCopy(platform::CopySource& original,
                      const std::filesystem::path& originalPath,
                      const std::filesystem::path& copy,
                      const CopyOptions& options, SalvagedCopy& result);

// Why copies may not be written under `outDir` while the folders `walked`
// are salvaged: the walk would find them there. `outDir` is, or lies
// inside, one of them (compared by identity, so a link or another spelling
// counts; without `descend` only the folders themselves). Empty when it
// may be used. `outDir` need not exist; `walked` entries that are not
// folders are ignored.
std::string OutDirClash(const std::vector<std::filesystem::path>& walked,
                        const std::filesystem::path& outDir, bool descend);

}  // namespace brevolt
