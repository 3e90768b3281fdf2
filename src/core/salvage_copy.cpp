#include "brevolt/salvage_copy.h"

#include <random>
#include <set>
#include <system_error>

#include "brevolt/directory_lister.h"
#include "brevolt/errors.h"
#include "platform/copy_file.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace brevolt {
namespace {

std::string Utf8(const std::filesystem::path& path) {
  return platform::NativeToUtf8(path.native());
}

// A copy under its temporary name, removed unless it was given its own.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;
  ~TemporaryCopy() {
    if (!renamed_) platform::RemoveCopy(path_);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  void Renamed() { renamed_ = true; }

 private:
  std::filesystem::path path_;
  bool renamed_ = false;
};

// Whether `a` and `b` name the same existing file or folder.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  DirectoryLister& lister = RealDirectoryLister();
  const std::optional<FolderId> idA = lister.Identify(a.native());
  return idA && idA == lister.Identify(b.native());
}

void Fail(SalvagedCopy& result, std::string reason) {
  result.status = CopyStatus::kError;
  result.reason = std::move(reason);
}

void Refuse(SalvagedCopy& result, std::string reason) {
  result.status = CopyStatus::kNotSalvaged;
  result.reason = std::move(reason);
}

// What is wrong with the written copy, or empty: it must pass the fixed
// tests (which read 32-bit sizes only, so up to 4 GiB) and have no damaged
// finding.
std::string CheckCopy(const std::filesystem::path& path,
                      const SalvagePlan& plan) {
  const std::unique_ptr<ByteSource> copy = platform::OpenExistingFile(path);
  if (!copy) return "it vanished";
  if (copy->Size() != plan.copySize) {
    return "it holds " + std::to_string(copy->Size()) + " bytes, not " +
           std::to_string(plan.copySize);
  }
  const DeepInspection inspection = InspectDeep(*copy);
  if (inspection.failure && plan.copySize < kRf64Threshold) {
    return inspection.failure->what();
  }
  if (const Finding* damaged = FirstDamaged(inspection.findings)) {
    return std::string(damaged->Name()) + ": " + damaged->message;
  }
  return {};
}

// A name for the copy while it is written: hidden, beside its own, and not
// taken.
std::filesystem::path TemporaryName(const std::filesystem::path& copy,
                                    int attempt) {
  thread_local std::minstd_rand random(std::random_device{}());
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of the
  // chained operator+ here.
  std::string text = ".";
  text += Utf8(copy.filename());
  text += ".salvage-";
  text += std::to_string(random() % 1000000);
  text += ".tmp";
  std::filesystem::path name =
      copy.parent_path() / platform::Utf8ToNative(text);
  std::error_code ignored;
  if (attempt < 100 && std::filesystem::exists(name, ignored)) return {};
  return name;
}

// Writes the copy under a temporary name beside its own, checks it, and
// gives it its name.
void Write(platform::CopySource& original, const SalvagePlan& plan,
           const CopyOptions& options, SalvagedCopy& result) {
  const std::filesystem::path folder = result.copy.parent_path();
  std::error_code error;
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  if (error) {
    Fail(result, "cannot create " + Utf8(folder) + ": " + error.message());
    return;
  }
  std::unique_ptr<platform::NewCopy> file;
  std::unique_ptr<TemporaryCopy> temporary;
  for (int attempt = 0; !file; ++attempt) {
    const std::filesystem::path name = TemporaryName(result.copy, attempt);
    if (name.empty()) continue;
    try {
      file = platform::CreateNewCopy(name);
    } catch (const EFCreateError& e) {
      // The message names the temporary file; the user knows the copy.
      const std::string text = e.what();
      const auto why = text.find("\". ");
      Fail(result,
           "cannot write " + Utf8(result.copy) + ": " +
               (why == std::string::npos ? text : text.substr(why + 3)));
      return;
    }
    temporary = std::make_unique<TemporaryCopy>(name);
  }
  try {
    PlannedCopy planned(plan, original);
    std::int64_t at = 0;
    for (const CopyPiece& piece : plan.pieces) {
      if (piece.lineEndsUndone) {
        file->CopyFrom(planned, at, piece.Size());
      } else if (piece.length > 0) {
        file->CopyFrom(original, piece.from, piece.length);
      } else {
        file->Write(piece.bytes);
      }
      at += piece.Size();
    }
    file->SyncAndClose();
  } catch (const EWriteError& e) {
    Fail(result, "cannot write " + Utf8(result.copy) + ": " +
                     (e.Reason().empty() ? e.what() : e.Reason()));
    return;
  }
  if (const std::string fault = CheckCopy(temporary->path(), plan);
      !fault.empty()) {
    Refuse(result, "the repaired copy still fails: " + fault);
    return;
  }
  try {
    if (!platform::RenameCopy(temporary->path(), result.copy,
                              options.replace)) {
      Refuse(result, "a file " + Utf8(result.copy) + " appeared meanwhile");
      result.nameTaken = true;
      return;
    }
  } catch (const EOSError& e) {
    Fail(result, "cannot name " + Utf8(result.copy) + ": " + e.what());
    return;
  }
  temporary->Renamed();
}

// Whether the file's own header cannot say what its audio is: no RIFF WAVE
// header, no whole format chunk, a format without frames, or no data chunk.
bool HeaderUnusable(const DeepInspection& inspection) {
  const ChunkLayout& layout = *inspection.layout;
  if (layout.end == WalkEnd::kNotWave || layout.end == WalkEnd::kTooSmall) {
    return true;
  }
  if (!layout.format || layout.format->imageBytes < 16 || !layout.data) {
    return true;
  }
  const TWavFormatExtensibleInfo& image = layout.format->image;
  return image.align() == 0 || image.channels() == 0 || image.fs() == 0;
}

// A copy with a header made new from the format given, around the audio
// found in the file.
void SalvageHeaderless(platform::CopySource& original,
                       const std::filesystem::path& file,
                       const std::filesystem::path& copy,
                       const CopyOptions& options, SalvagedCopy& result) {
  std::string why;
  const std::optional<RawFormat> format = options.headerFor(file, why);
  if (!format) {
    Refuse(result, why);
    return;
  }
  if (original.Size() == 0) {
    Refuse(result,
           "the file is empty: whatever audio it had lies outside it on the "
           "card (--carve reads the card)");
    return;
  }
  const AudioPlacement placement = PlaceAudio(original, *format);
  result.plan = PlanHeaderless(*format, placement, original.Size());
  if (!placement.found) {
    Refuse(result, placement.evidence);
    return;
  }
  result.placement = placement;
  WriteSalvageCopy(original, file, copy, options, result);
}

// The copy of the file itself. The starts of recordings joined after the
// first are left in `recordings`.
void SalvageWhole(platform::CopySource& original,
                  const std::filesystem::path& file,
                  const std::filesystem::path& copy, const CopyOptions& options,
                  SalvagedCopy& result, std::vector<std::int64_t>& recordings) {
  const DeepInspection inspection = InspectDeep(original);
  if (inspection.layout) recordings = inspection.layout->recordings;
  SalvageOptions salvage;
  salvage.keepTrailingAudio = options.keepTrailingAudio;
  result.plan = PlanSalvage(inspection, salvage);
  switch (result.plan.outcome) {
    case SalvageOutcome::kFine:
      return;
    case SalvageOutcome::kRefused:
      if (options.headerFor && HeaderUnusable(inspection)) {
        recordings.clear();
        SalvageHeaderless(original, file, copy, options, result);
      } else {
        Refuse(result, result.plan.reason);
      }
      return;
    case SalvageOutcome::kRepair:
      WriteSalvageCopy(original, file, copy, options, result);
      return;
  }
}

// A recording joined after the first: inspected and repaired as a file of
// its own, from `result.takeAt` to `end`, and copied beside the first as
// NAME.takeN.wav, repaired or not.
void SalvageRecording(platform::CopySource& original,
                      const std::filesystem::path& file,
                      const std::filesystem::path& copy, std::int64_t end,
                      const CopyOptions& options, SalvagedCopy& result) {
  ByteWindow window(original, result.takeAt, end - result.takeAt);
  result.plan = PlanSalvage(InspectDeep(window));
  if (result.plan.outcome == SalvageOutcome::kRefused) {
    Refuse(result, result.plan.reason);
    return;
  }
  if (result.plan.outcome == SalvageOutcome::kFine) {
    result.plan = PlanCopyAsIs(ReadChunkLayout(window));
  }
  // The plan reads the window; the copy is written from the file.
  for (CopyPiece& piece : result.plan.pieces) piece.from += result.takeAt;
  std::filesystem::path name = copy;
  name.replace_filename(
      copy.stem().native() +
      platform::Utf8ToNative(".take" + std::to_string(result.take)) +
      copy.extension().native());
  WriteSalvageCopy(original, file, name, options, result);
}

}  // namespace

void SalvageFile(const std::filesystem::path& file,
                 const std::filesystem::path& copy, const CopyOptions& options,
                 const std::function<void(const SalvagedCopy&)>& report) {
  SalvagedCopy result;
  std::unique_ptr<platform::CopySource> original;
  std::vector<std::int64_t> recordings;
  try {
    original = platform::OpenCopySource(file);
    if (original) {
      SalvageWhole(*original, file, copy, options, result, recordings);
    } else {
      Fail(result, "File doesn't exist");
    }
  } catch (const std::exception& e) {
    Fail(result, e.what());
  }
  report(result);
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    if (options.stopped && options.stopped()) return;
    SalvagedCopy take;
    take.take = i + 2;
    take.takeAt = recordings[i];
    try {
      const std::int64_t end =
          i + 1 < recordings.size() ? recordings[i + 1] : original->Size();
      SalvageRecording(*original, file, copy, end, options, take);
    } catch (const std::exception& e) {
      Fail(take, e.what());
    }
    report(take);
  }
}

void WriteSalvageCopy(platform::CopySource& original,
                      const std::filesystem::path& originalPath,
                      const std::filesystem::path& copy,
                      const CopyOptions& options, SalvagedCopy& result) {
  result.copy = copy;
  std::error_code ignored;
  if (std::filesystem::exists(result.copy, ignored)) {
    if (SameFile(result.copy, originalPath)) {
      Refuse(result, "the copy would replace the original");
      return;
    }
    if (!options.replace) {
      Refuse(result, "a file " + Utf8(result.copy) + " exists");
      result.nameTaken = true;
      return;
    }
  }
  result.status = CopyStatus::kSalvaged;
  if (options.dryRun) return;
  Write(original, result.plan, options, result);
}

std::string OutDirClash(const std::vector<std::filesystem::path>& walked,
                        const std::filesystem::path& outDir, bool descend) {
  DirectoryLister& lister = RealDirectoryLister();
  std::set<FolderId> folders;
  for (const std::filesystem::path& path : walked) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(path, ignored)) continue;
    if (const std::optional<FolderId> id = lister.Identify(path.native())) {
      folders.insert(*id);
    }
  }
  // Made absolute and free of "..", so that climbing from it passes only
  // through the folders it lies in.
  std::error_code ignored;
  std::filesystem::path folder = std::filesystem::weakly_canonical(
      std::filesystem::absolute(outDir, ignored), ignored);
  bool first = true;
  while (!folders.empty()) {
    if (const std::optional<FolderId> id = lister.Identify(folder.native())) {
      if (folders.count(*id) > 0) {
        return "will not write copies to " + Utf8(outDir) +
               ": it lies in a folder being salvaged";
      }
      // Without descent only the walked folders' own files are found.
      if (!descend && !first) return {};
      first = false;
    }
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return {};
}

}  // namespace brevolt
