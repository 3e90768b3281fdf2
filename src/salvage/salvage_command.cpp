#include "salvage/salvage_command.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <istream>
#include <map>
#include <ostream>
#include <random>
#include <set>

#include "brevolt/carve.h"
#include "brevolt/errors.h"
#include "brevolt/folder_walker.h"
#include "brevolt/headerless.h"
#include "brevolt/salvage_plan.h"
#include "brevolt/version.h"
#include "cli/operands.h"
#include "cli/program.h"
#include "cli/text.h"
#include "core/ascii.h"
#include "core/format_traits.h"
#include "platform/copy_file.h"
#include "platform/disk_image.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace brevolt::salvage {
namespace {

using cli::JsonString;
using cli::ParseArguments;
using cli::PathText;
using cli::TerminalSafe;
using cli::UsageError;

constexpr const char* kProgram = "brevolt-salvage";

struct Options {
  std::vector<std::string> paths;
  std::string outDir;
  std::string filesFrom;
  bool noRecurse = false;
  std::string format = "text";
  bool dryRun = false;
  bool force = false;
  bool keepTrailingAudio = false;
  bool quiet = false;
  // A format for files whose header is gone: from a reference recording,
  // given, or from the intact recordings beside each file.
  std::string like;
  std::string audioFormat;
  bool likeSiblings = false;
  std::string carve;  // a disk image or device to carve
};

// Where the format put in front of headerless audio came from.
struct HeaderSource {
  const char* name = "";  // "reference", "audio-format", "siblings"
  std::optional<RawFormat> format;
};

enum class Status { kSalvaged, kFine, kNotSalvaged, kError };

// One file's outcome, as its report line gives it.
struct Row {
  std::filesystem::path path;
  Status status = Status::kFine;
  std::filesystem::path copy;  // kSalvaged, and refusals about the copy
  std::string reason;          // kNotSalvaged, kError
  const SalvagePlan* plan = nullptr;
  // A recording joined after the first in the same file: its number (2 for
  // the second) and where it starts; 0 for the file itself.
  std::size_t take = 0;
  std::int64_t takeAt = 0;
  // A copy whose header was made new, and where its format came from.
  const AudioPlacement* placement = nullptr;
  const char* formatFrom = nullptr;
  // A recording carved from an image.
  const Carving* carving = nullptr;
};

struct Tally {
  std::uint64_t files = 0;
  std::uint64_t salvaged = 0;
  std::uint64_t fine = 0;
  std::uint64_t notSalvaged = 0;
  std::uint64_t errors = 0;
  std::uint64_t unlistedFolders = 0;
  std::uint64_t recordings = 0;  // joined after the first in a file
};

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string JsonSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g",
                std::round(seconds * 1000.0) / 1000.0);
  return text;
}

std::string JsonNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

class Reporter {
 public:
  Reporter(std::ostream& out, bool jsonl, bool dryRun)
      : out_(out), jsonl_(jsonl), dryRun_(dryRun) {}

  void Write(const Row& row) {
    if (jsonl_) {
      Jsonl(row);
    } else {
      Text(row);
    }
    out_ << std::flush;
  }

 private:
  [[nodiscard]] const char* StatusName(Status status) const {
    switch (status) {
      case Status::kSalvaged:
        return dryRun_ ? "would-salvage" : "salvaged";
      case Status::kFine:
        return "fine";
      case Status::kNotSalvaged:
        return "not-salvaged";
      case Status::kError:
        return "error";
    }
    return "";
  }

  void Text(const Row& row) {
    out_ << TerminalSafe(PathText(row.path)) << ": ";
    if (row.carving != nullptr) {
      out_ << "at byte " << row.carving->offset << " ("
           << CarveKindName(row.carving->kind) << ", " << row.carving->format
           << ", ended by " << CarveEndName(row.carving->end);
      if (!row.carving->note.empty()) {
        out_ << "; " << TerminalSafe(row.carving->note);
      }
      out_ << "): ";
    }
    if (row.take > 0) {
      out_ << "recording " << row.take << " (from byte " << row.takeAt << "): ";
    }
    switch (row.status) {
      case Status::kSalvaged: {
        const SalvagePlan& plan = *row.plan;
        out_ << (dryRun_ ? "would salvage to " : "salvaged to ")
             << TerminalSafe(PathText(row.copy)) << ": kept " << plan.audioBytes
             << " bytes of audio";
        if (plan.seconds) out_ << " (" << Seconds(*plan.seconds) << " s)";
        if (plan.bytesDropped > 0) {
          out_ << ", dropped " << plan.bytesDropped << " bytes";
        }
        const char* separator = ": ";
        for (const SalvageRepair& repair : plan.repairs) {
          out_ << separator << TerminalSafe(repair.action);
          separator = "; ";
        }
        break;
      }
      case Status::kFine:
        out_ << "fine, nothing to salvage";
        break;
      case Status::kNotSalvaged:
        out_ << "not salvaged: " << TerminalSafe(row.reason);
        break;
      case Status::kError:
        out_ << "error: " << TerminalSafe(row.reason);
        break;
    }
    out_ << '\n';
  }

  void Jsonl(const Row& row) {
    out_ << "{\"path\": " << JsonString(PathText(row.path));
    if (const Carving* carving = row.carving) {
      out_ << ", \"offset\": " << carving->offset
           << ", \"length\": " << carving->length << R"(, "kind": ")"
           << CarveKindName(carving->kind) << R"(", "end": ")"
           << CarveEndName(carving->end) << R"(", "format": )"
           << JsonString(carving->format);
      if (!carving->note.empty()) {
        out_ << ", \"note\": " << JsonString(carving->note);
      }
    }
    if (row.take > 0) {
      out_ << ", \"recording\": " << row.take << ", \"from\": " << row.takeAt;
    }
    out_ << R"(, "status": ")" << StatusName(row.status) << '"';
    if (!row.copy.empty()) {
      out_ << ", \"copy\": " << JsonString(PathText(row.copy));
    }
    if (!row.reason.empty()) {
      out_ << ", \"reason\": " << JsonString(row.reason);
    }
    if (row.status == Status::kSalvaged) {
      const SalvagePlan& plan = *row.plan;
      out_ << R"(, "container": ")" << (plan.rf64 ? "RF64" : "RIFF")
           << R"(", "size": )" << plan.copySize
           << ", \"audio_bytes\": " << plan.audioBytes;
      if (plan.frames) out_ << ", \"frames\": " << *plan.frames;
      if (plan.seconds) out_ << ", \"seconds\": " << JsonSeconds(*plan.seconds);
      if (const AudioPlacement* placement = row.placement) {
        out_ << R"(, "header": {"format_from": ")" << row.formatFrom
             << R"(", "audio_start": )" << placement->start
             << ", \"audio_end\": " << placement->end
             << ", \"phase\": " << placement->phase;
        if (placement->roughness) {
          out_ << ", \"roughness\": " << JsonNumber(*placement->roughness);
        }
        if (placement->otherRoughness) {
          out_ << ", \"other_roughness\": "
               << JsonNumber(*placement->otherRoughness);
        }
        out_ << ", \"evidence\": " << JsonString(placement->evidence) << '}';
      }
      out_ << ", \"bytes_dropped\": " << plan.bytesDropped
           << ", \"repairs\": [";
      const char* separator = "";
      for (const SalvageRepair& repair : plan.repairs) {
        out_ << separator << "{\"field\": " << JsonString(repair.field)
             << ", \"offset\": " << repair.offset;
        out_ << ", \"old\": ";
        if (repair.oldValue) {
          out_ << *repair.oldValue;
        } else {
          out_ << "null";
        }
        out_ << ", \"new\": ";
        if (repair.newValue) {
          out_ << *repair.newValue;
        } else {
          out_ << "null";
        }
        out_ << ", \"bytes_dropped\": " << repair.bytesDropped
             << ", \"action\": " << JsonString(repair.action) << '}';
        separator = ", ";
      }
      out_ << ']';
    }
    out_ << "}\n";
  }

  std::ostream& out_;
  bool jsonl_;
  bool dryRun_;
};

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

class Salvager {
 public:
  Salvager(const Options& options, Console& console, DirectoryLister& lister,
           Reporter& reporter, HeaderSource header)
      : options_(options),
        header_(std::move(header)),
        console_(console),
        reporter_(reporter),
        outDir_(platform::Utf8ToNative(options.outDir)),
        lister_(lister,
                [this](const NativeString& base, const std::string& why) {
                  ++tally_.unlistedFolders;
                  Warn("cannot list " + cli::FolderText(base) + ": " + why);
                }),
        random_(std::random_device{}()) {}

  void Operand(const std::string& utf8) {
    if (Stopped()) return;
    const std::filesystem::path path(platform::Utf8ToNative(utf8));
    std::error_code ignored;
    if (!std::filesystem::is_directory(path, ignored)) {
      File(path, path.filename());
      return;
    }
    NativeString base = path.native();
    if (base.back() != platform::kPathSeparator) {
      base += platform::kPathSeparator;
    }
    ScanFolder(
        path, ".WAV", !options_.noRecurse,
        [&](const std::filesystem::path& file) {
          const NativeString& text = file.native();
          const bool under = text.compare(0, base.size(), base) == 0;
          File(file, under ? std::filesystem::path(text.substr(base.size()))
                           : file.filename());
        },
        {}, [this](bool& stop) { stop = Stopped(); }, {}, lister_);
  }

  // Every recording on a disk image or device, each copied under OUTDIR as
  // carved-OFFSET.wav (the offset in bytes, 12 digits, so names sort in the
  // image's order).
  void Carve(const std::string& utf8) {
    const std::filesystem::path path(platform::Utf8ToNative(utf8));
    std::unique_ptr<platform::CopySource> image;
    try {
      image = platform::OpenDiskImage(path);
    } catch (const std::exception& e) {
      Warn(e.what());
      ++tally_.errors;
      return;
    }
    CarveOptions carve;
    carve.format = header_.format;
    carve.stopped = [this] { return Stopped(); };
    const std::int64_t size = image->Size();
    carve.progress = [this, size](std::int64_t done) {
      if (!console_.errIsTerminal || options_.quiet) return;
      console_.err << "\r\x1b[Kreading the image: "
                   << done * 100 / std::max<std::int64_t>(size, 1) << " %"
                   << std::flush;
      progressShown_ = true;
    };
    if (carve.format) {
      if (!carve.format->SamplesRead()) {
        Warn("audio in " + carve.format->Describe() +
             " is not looked for without a header: only integer PCM and "
             "32-bit float are read as samples; recordings with a header "
             "are carved");
      }
    }
    CarveResult result;
    try {
      result = CarveImage(*image, carve);
    } catch (const std::exception& e) {
      Warn(e.what());
      ++tally_.errors;
      return;
    }
    ClearProgress();
    if (result.unreadableSectors > 0) {
      Warn(std::to_string(result.unreadableSectors) + " sectors of " +
           PathText(path) +
           " could not be read; they were taken as zero bytes");
      ++tally_.errors;
    }
    for (const auto& [offset, why] : result.failures) {
      Warn("the recording at byte " + std::to_string(offset) + " of " +
           PathText(path) + " could not be read: " + why);
      ++tally_.errors;
    }
    for (const Carving& carving : result.carvings) {
      if (Stopped()) return;
      Row row;
      row.path = path;
      row.carving = &carving;
      row.plan = &carving.plan;
      if (carving.placement) {
        row.placement = &*carving.placement;
        row.formatFrom = header_.name;
      }
      ++tally_.files;
      char name[48];
      std::snprintf(name, sizeof name, "carved-%012lld.wav",
                    static_cast<long long>(carving.offset));
      try {
        WriteUnlessTaken(*image, carving.plan, row, outDir_ / name);
      } catch (const std::exception& e) {
        Fail(row, e.what());
      }
      Report(row);
    }
  }

  [[nodiscard]] const Tally& Counts() const { return tally_; }
  [[nodiscard]] bool Interrupted() const {
    return console_.interrupted != nullptr && console_.interrupted->load();
  }
  [[nodiscard]] bool WriteFailed() const { return writeFailed_; }

 private:
  [[nodiscard]] bool Stopped() const { return Interrupted() || writeFailed_; }

  void Warn(const std::string& message) {
    ClearProgress();
    console_.err << kProgram << ": " << message << '\n';
  }

  void ClearProgress() {
    if (progressShown_) console_.err << "\r\x1b[K" << std::flush;
    progressShown_ = false;
  }

  void ShowProgress(const std::filesystem::path& file) {
    if (!console_.errIsTerminal || options_.quiet) return;
    std::string line = std::to_string(tally_.files) + " files, " +
                       std::to_string(tally_.salvaged) + " salvaged  " +
                       TerminalSafe(PathText(file));
    const auto columns = static_cast<std::size_t>(
        console_.columns > 1 ? console_.columns - 1 : 79);
    if (line.size() > columns) line.resize(columns);
    console_.err << "\r\x1b[K" << line << std::flush;
    progressShown_ = true;
  }

  void File(const std::filesystem::path& path,
            const std::filesystem::path& relative) {
    ShowProgress(path);
    SalvagePlan plan;
    AudioPlacement placement;
    Row row;
    row.path = path;
    std::unique_ptr<platform::CopySource> original;
    std::vector<std::int64_t> recordings;
    try {
      original = platform::OpenCopySource(path);
      Salvage(original.get(), relative, plan, placement, row, recordings);
    } catch (const std::exception& e) {
      row.status = Status::kError;
      row.reason = e.what();
    }
    ++tally_.files;
    Report(row);
    // Each recording joined after the first is a copy of its own.
    for (std::size_t i = 0; i < recordings.size() && !Stopped(); ++i) {
      const std::int64_t end =
          i + 1 < recordings.size() ? recordings[i + 1] : original->Size();
      ++tally_.recordings;
      SalvagePlan takePlan;
      Row take;
      take.path = path;
      take.take = i + 2;
      take.takeAt = recordings[i];
      try {
        SalvageRecording(*original, relative, take, end, takePlan);
      } catch (const std::exception& e) {
        take.status = Status::kError;
        take.reason = e.what();
      }
      Report(take);
    }
  }

  void Report(const Row& row) {
    switch (row.status) {
      case Status::kSalvaged:
        ++tally_.salvaged;
        break;
      case Status::kFine:
        ++tally_.fine;
        break;
      case Status::kNotSalvaged:
        ++tally_.notSalvaged;
        break;
      case Status::kError:
        ++tally_.errors;
        break;
    }
    if (console_.outIsTerminal) ClearProgress();
    reporter_.Write(row);
    if (!console_.out) writeFailed_ = true;
  }

  void Salvage(platform::CopySource* original,
               const std::filesystem::path& relative, SalvagePlan& plan,
               AudioPlacement& placement, Row& row,
               std::vector<std::int64_t>& recordings) {
    if (original == nullptr) {
      row.status = Status::kError;
      row.reason = "File doesn't exist";
      return;
    }
    const DeepInspection inspection = InspectDeep(*original);
    if (inspection.layout) recordings = inspection.layout->recordings;
    SalvageOptions salvage;
    salvage.keepTrailingAudio = options_.keepTrailingAudio;
    plan = PlanSalvage(inspection, salvage);
    row.plan = &plan;
    if (plan.outcome == SalvageOutcome::kRefused && header_.name[0] != '\0' &&
        HeaderUnusable(inspection)) {
      recordings.clear();
      SalvageHeaderless(*original, relative, plan, placement, row);
      return;
    }
    if (plan.outcome == SalvageOutcome::kFine) return;
    if (plan.outcome == SalvageOutcome::kRefused) {
      row.status = Status::kNotSalvaged;
      row.reason = plan.reason;
      return;
    }
    WriteUnlessTaken(*original, plan, row, outDir_ / relative);
  }

  // Whether the file's own header cannot say what its audio is: no RIFF
  // WAVE header, no whole format chunk, a format without frames, or no
  // data chunk.
  static bool HeaderUnusable(const DeepInspection& inspection) {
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
                         const std::filesystem::path& relative,
                         SalvagePlan& plan, AudioPlacement& placement,
                         Row& row) {
    row.formatFrom = header_.name;
    std::string why;
    const std::optional<RawFormat> format = HeaderFor(row.path, why);
    if (!format) {
      row.status = Status::kNotSalvaged;
      row.reason = why;
      return;
    }
    if (original.Size() == 0) {
      row.status = Status::kNotSalvaged;
      row.reason =
          "the file is empty: whatever audio it had lies outside it on the "
          "card (--carve reads the card)";
      return;
    }
    placement = PlaceAudio(original, *format);
    plan = PlanHeaderless(*format, placement, original.Size());
    if (!placement.found) {
      row.status = Status::kNotSalvaged;
      row.reason = placement.evidence;
      return;
    }
    row.placement = &placement;
    WriteUnlessTaken(original, plan, row, outDir_ / relative);
  }

  // The format for a file with no usable header: the one given, or the one
  // the intact recordings beside it agree on.
  std::optional<RawFormat> HeaderFor(const std::filesystem::path& path,
                                     std::string& why) {
    if (!options_.likeSiblings) return header_.format;
    const std::filesystem::path folder = path.parent_path();
    auto known = siblings_.find(folder);
    if (known == siblings_.end()) {
      known = siblings_.emplace(folder, SiblingsFormat(folder)).first;
    }
    why = known->second.second;
    return known->second.first;
  }

  // The format every intact WAV file in `folder` has, or why there is none.
  static std::pair<std::optional<RawFormat>, std::string> SiblingsFormat(
      const std::filesystem::path& folder) {
    std::optional<RawFormat> agreed;
    std::filesystem::path first;
    std::size_t count = 0;
    std::set<std::int64_t> starts;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(folder, error)) {
      const std::filesystem::path& path = entry.path();
      if (!EqualsIgnoringAsciiCase<char>(PathText(path.extension()), ".wav")) {
        continue;
      }
      std::unique_ptr<ByteSource> file;
      try {
        file = platform::OpenExistingFile(path);
        if (!file) continue;
        const DeepInspection inspection = InspectDeep(*file);
        if (inspection.failure || FirstDamaged(inspection.findings)) continue;
        std::string ignored;
        std::optional<RawFormat> format = ReferenceFormat(*file, ignored);
        if (!format) continue;
        if (agreed && !SameFormat(*agreed, *format)) {
          return {std::nullopt,
                  "the intact recordings beside it disagree on the format: " +
                      PathText(first.filename()) + " is " + agreed->Describe() +
                      ", " + PathText(path.filename()) + " is " +
                      format->Describe()};
        }
        starts.insert(*format->referenceStart);
        if (!agreed) {
          agreed = std::move(format);
          first = path;
        }
        ++count;
      } catch (const std::exception&) {
        continue;
      }
    }
    if (!agreed) {
      return {std::nullopt,
              "no intact recording beside it to take the format from"};
    }
    // Their audio's start counts only where they all agree on it.
    if (starts.size() != 1) agreed->referenceStart.reset();
    return {agreed, {}};
  }

  // A recording joined after the first: inspected and repaired as a file of
  // its own, from `row.takeAt` to `end`, and copied beside the first as
  // NAME.takeN.wav, repaired or not.
  void SalvageRecording(platform::CopySource& original,
                        const std::filesystem::path& relative, Row& row,
                        std::int64_t end, SalvagePlan& plan) {
    ByteWindow window(original, row.takeAt, end - row.takeAt);
    plan = PlanSalvage(InspectDeep(window));
    row.plan = &plan;
    if (plan.outcome == SalvageOutcome::kRefused) {
      row.status = Status::kNotSalvaged;
      row.reason = plan.reason;
      return;
    }
    if (plan.outcome == SalvageOutcome::kFine) {
      plan = PlanCopyAsIs(ReadChunkLayout(window));
    }
    // The plan reads the window; the copy is written from the file.
    for (CopyPiece& piece : plan.pieces) piece.from += row.takeAt;
    std::filesystem::path name = relative;
    name.replace_filename(
        relative.stem().native() +
        platform::Utf8ToNative(".take" + std::to_string(row.take)) +
        relative.extension().native());
    WriteUnlessTaken(original, plan, row, outDir_ / name);
  }

  void WriteUnlessTaken(platform::CopySource& original, const SalvagePlan& plan,
                        Row& row, std::filesystem::path copy) {
    const std::filesystem::path& path = row.path;
    row.copy = std::move(copy);
    std::error_code ignored;
    if (std::filesystem::exists(row.copy, ignored)) {
      row.status = Status::kNotSalvaged;
      if (SameFile(row.copy, path)) {
        row.reason = "the copy would replace the original";
        return;
      }
      if (!options_.force) {
        row.reason =
            "a file " + PathText(row.copy) + " exists (--force replaces it)";
        return;
      }
    }
    row.status = Status::kSalvaged;
    if (options_.dryRun) return;
    Write(original, plan, row);
  }

  // Writes the copy under a temporary name beside its own, checks it, and
  // gives it its name.
  void Write(platform::CopySource& original, const SalvagePlan& plan,
             Row& row) {
    const std::filesystem::path folder = row.copy.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      Fail(row, "cannot create " + PathText(folder) + ": " + error.message());
      return;
    }
    std::unique_ptr<platform::NewCopy> file;
    std::unique_ptr<TemporaryCopy> temporary;
    for (int attempt = 0; !file; ++attempt) {
      const std::filesystem::path name =
          folder / platform::Utf8ToNative(
                       "." + PathText(row.copy.filename()) + ".salvage-" +
                       std::to_string(random_() % 1000000) + ".tmp");
      if (std::filesystem::exists(name, error) && attempt < 100) continue;
      try {
        file = platform::CreateNewCopy(name);
      } catch (const EFCreateError& e) {
        // The message names the temporary file; the user knows the copy.
        const std::string text = e.what();
        const auto why = text.find("\". ");
        Fail(row, "cannot write " + PathText(row.copy) + ": " +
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
      Fail(row, "cannot write " + PathText(row.copy) + ": " +
                    (e.Reason().empty() ? e.what() : e.Reason()));
      return;
    }
    if (const std::string fault = Check(temporary->path(), plan);
        !fault.empty()) {
      row.status = Status::kNotSalvaged;
      row.reason = "the repaired copy still fails: " + fault;
      return;
    }
    try {
      if (!platform::RenameCopy(temporary->path(), row.copy, options_.force)) {
        row.status = Status::kNotSalvaged;
        row.reason = "a file " + PathText(row.copy) +
                     " appeared meanwhile (--force replaces it)";
        return;
      }
    } catch (const EOSError& e) {
      Fail(row, "cannot name " + PathText(row.copy) + ": " + e.what());
      return;
    }
    temporary->Renamed();
  }

  static void Fail(Row& row, std::string reason) {
    row.status = Status::kError;
    row.reason = std::move(reason);
  }

  // What is wrong with the written copy, or empty: it must pass the fixed
  // tests (which read 32-bit sizes only, so up to 4 GiB) and have no
  // damaged finding.
  static std::string Check(const std::filesystem::path& path,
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

  const Options& options_;
  HeaderSource header_;
  std::map<std::filesystem::path,
           std::pair<std::optional<RawFormat>, std::string>>
      siblings_;
  Console& console_;
  Reporter& reporter_;
  std::filesystem::path outDir_;
  cli::ReportingLister lister_;
  std::minstd_rand random_;
  Tally tally_;
  bool progressShown_ = false;
  bool writeFailed_ = false;
};

void DefineOptions(CLI::App& app, Options& options) {
  cli::AddPathOperand(app, options.paths, "salvage");
  app.add_option("-d,--output-dir", options.outDir,
                 "Write the repaired copies under OUTDIR, each at its path "
                 "relative to the PATH it came from")
      ->option_text("OUTDIR");
  cli::AddWalkOptions(app, options.filesFrom, options.noRecurse);
  app.add_option("-f,--format", options.format, "text (default) or jsonl")
      ->option_text("FORMAT");
  app.add_flag("-n,--dry-run", options.dryRun,
               "Report what would be done; write nothing");
  app.add_flag("--keep-trailing-audio", options.keepTrailingAudio,
               "Keep bytes after the data chunk as audio where they are "
               "whole frames that continue it (a header written before the "
               "recording ended), instead of dropping them as junk");
  auto* like =
      app.add_option("--like", options.like,
                     "For files whose header is missing, zeroed or "
                     "unusable: take the format from REFERENCE, a recording "
                     "by the same device, and find where the audio starts")
          ->option_text("REFERENCE");
  auto* given = app.add_option("--audio-format", options.audioFormat,
                               "As --like, with the format given: "
                               "RATE:BITS:CHANNELS[:float|alaw|mulaw]")
                    ->option_text("FORMAT");
  auto* siblings = app.add_flag(
      "--like-siblings", options.likeSiblings,
      "As --like, with the format the intact recordings in the same folder "
      "all have");
  like->excludes(given)->excludes(siblings);
  given->excludes(siblings);
  app.add_option("--carve", options.carve,
                 "Recover every WAV recording on a disk image or device, "
                 "read-only: finalised ones by their sizes, unfinalised ones "
                 "as far as their audio goes, and with --like or "
                 "--audio-format audio with no header too")
      ->option_text("IMAGE");
  app.add_flag("--force", options.force,
               "Replace a file that already has a copy's name");
  app.add_flag("-q,--quiet", options.quiet, "No progress line and no summary");
  app.set_version_flag("--version",
                       std::string(kProgram) + " " + GetAppVersion());
  app.footer(
      "The originals are opened read-only and never changed. Exit status: 0 "
      "every file that needed salvage was salvaged; 1 some file could not be; "
      "2 a usage error, a file or folder that could not be read, or a copy or "
      "the report that could not be written (2 wins over 1); 130 stopped by "
      "Ctrl-C.\n");
}

// The copies must never land where the walk will find them: OUTDIR may not
// be, or lie inside, a folder being walked. Folders are compared by
// identity, so a link or another spelling counts. OUTDIR need not exist.
std::string CheckOutDirIsNoInput(const Options& options) {
  DirectoryLister& lister = RealDirectoryLister();
  std::set<FolderId> walked;
  for (const std::string& operand : options.paths) {
    const std::filesystem::path path(platform::Utf8ToNative(operand));
    std::error_code ignored;
    if (!std::filesystem::is_directory(path, ignored)) continue;
    if (const std::optional<FolderId> id = lister.Identify(path.native())) {
      walked.insert(*id);
    }
  }
  // Made absolute and free of "..", so that climbing from it passes only
  // through the folders it lies in.
  std::error_code ignored;
  std::filesystem::path folder = std::filesystem::weakly_canonical(
      std::filesystem::absolute(platform::Utf8ToNative(options.outDir),
                                ignored),
      ignored);
  bool first = true;
  while (!walked.empty()) {
    const std::optional<FolderId> id = lister.Identify(folder.native());
    if (id) {
      if (walked.count(*id) > 0) {
        return "will not write copies to " + options.outDir +
               ": it lies in a folder being salvaged";
      }
      // Without descent only the walked folders' own files are found.
      if (options.noRecurse && !first) return {};
      first = false;
    }
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return {};
}

void PrintSummary(const Tally& tally, bool dryRun, bool carved, double seconds,
                  std::ostream& err) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f s", seconds);
  err << kProgram << ": " << tally.files
      << (carved ? " recordings carved" : " files");
  if (tally.recordings > 0) {
    err << " (and " << tally.recordings << " recordings joined to them)";
  }
  err << ", " << tally.salvaged << (dryRun ? " to salvage, " : " salvaged, ")
      << tally.fine << " fine, " << tally.notSalvaged << " not salvaged, "
      << tally.errors << " errors";
  if (tally.unlistedFolders > 0) {
    err << ", " << tally.unlistedFolders << " folders not listed";
  }
  err << ", " << elapsed << '\n';
}

}  // namespace

int RunSalvage(const std::vector<std::string>& args, Console& console) {
  return RunSalvage(args, console, RealDirectoryLister());
}

int RunSalvage(const std::vector<std::string>& args, Console& console,
               DirectoryLister& lister) {
  const auto start = std::chrono::steady_clock::now();
  CLI::App app(
      "Makes a playable copy of each damaged WAV file that can be repaired: "
      "sizes set to what the file holds, audio cut to whole blocks, junk "
      "and cut chunks dropped.",
      kProgram);
  Options options;
  DefineOptions(app, options);
  if (const std::optional<int> ended = ParseArguments(app, args, console)) {
    return *ended;
  }
  const auto usage = [&](const std::string& complaint) {
    return UsageError(kProgram, complaint, console);
  };
  const bool jsonl = EqualsIgnoringAsciiCase<char>(options.format, "jsonl");
  if (!jsonl && !EqualsIgnoringAsciiCase<char>(options.format, "text")) {
    return usage("unknown format '" + options.format +
                 "': choose text or jsonl");
  }
  if (options.outDir.empty()) return usage("no -d OUTDIR given");
  if (!options.filesFrom.empty() &&
      !cli::ReadPathList(kProgram, options.filesFrom, console, options.paths)) {
    return kTrouble;
  }
  if (!options.carve.empty()) {
    if (!options.paths.empty()) return usage("--carve takes no PATH");
    if (options.likeSiblings) {
      return usage(
          "--like-siblings needs a folder; give --carve --like or "
          "--audio-format");
    }
    if (platform::FolderOnImageDevice(platform::Utf8ToNative(options.carve),
                                      platform::Utf8ToNative(options.outDir))) {
      console.err << kProgram << ": will not write copies to " << options.outDir
                  << ": it lies on the device being carved\n";
      return kTrouble;
    }
  } else {
    if (options.paths.empty()) return usage("no PATH given");
    if (const std::string clash = CheckOutDirIsNoInput(options);
        !clash.empty()) {
      console.err << kProgram << ": " << clash << '\n';
      return kTrouble;
    }
  }
  HeaderSource header;
  if (!options.like.empty()) {
    header.name = "reference";
    std::string why = "it is not a file";
    try {
      if (const std::unique_ptr<ByteSource> reference =
              platform::OpenExistingFile(
                  platform::Utf8ToNative(options.like))) {
        header.format = ReferenceFormat(*reference, why);
      }
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (!header.format) {
      console.err << kProgram << ": cannot take the format from "
                  << options.like << ": " << why << '\n';
      return kTrouble;
    }
  } else if (!options.audioFormat.empty()) {
    header.name = "audio-format";
    std::string why;
    header.format = ParseRawFormat(options.audioFormat, why);
    if (!header.format) return usage("--audio-format " + why);
  } else if (options.likeSiblings) {
    header.name = "siblings";
  }
  if (!options.dryRun) {
    std::error_code error;
    std::filesystem::create_directories(platform::Utf8ToNative(options.outDir),
                                        error);
    if (error) {
      console.err << kProgram << ": cannot create " << options.outDir << ": "
                  << error.message() << '\n';
      return kTrouble;
    }
  }

  Reporter reporter(console.out, jsonl, options.dryRun);
  Salvager salvager(options, console, lister, reporter, std::move(header));
  if (!options.carve.empty()) salvager.Carve(options.carve);
  for (const std::string& path : options.paths) salvager.Operand(path);
  console.out.flush();
  if (salvager.WriteFailed() || !console.out) {
    console.err << kProgram << ": cannot write the report\n";
    return kTrouble;
  }
  const Tally& tally = salvager.Counts();
  if (!options.quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    PrintSummary(tally, options.dryRun, !options.carve.empty(), seconds,
                 console.err);
  }
  if (salvager.Interrupted()) return kInterrupted;
  if (tally.errors > 0 || tally.unlistedFolders > 0) return kTrouble;
  return tally.notSalvaged > 0 ? kSomeNotSalvaged : kAllSalvaged;
}

}  // namespace brevolt::salvage
