/*
 * Runs the salvage command. It parses the options, checks them against each other and against
 * where the copies go, then hands each PATH operand, or one carved image, to a Salvager. The
 * Salvager walks folders for .WAV files, runs SalvageFile or WriteSalvageCopy for each one, and
 * counts every outcome in a Tally. It passes each outcome to a Reporter and keeps a progress line
 * on a terminal's standard error clear of the report and the warnings. When a header must be
 * rebuilt, the format comes from a HeaderSource chosen once in RunSalvage, or from the intact
 * files in each folder. The tally and the interrupt flag then choose the exit status.
 */
#include "salvage/salvage_command.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <istream>
#include <map>
#include <ostream>
#include <set>

#include "brevolt/carve.h"
#include "brevolt/folder_walker.h"
#include "brevolt/headerless.h"
#include "brevolt/salvage_copy.h"
#include "brevolt/salvage_plan.h"
#include "brevolt/version.h"
#include "cli/operands.h"
#include "cli/program.h"
#include "cli/text.h"
#include "core/ascii.h"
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

// Prefixes every warning and the summary line on standard error.
constexpr const char* kProgram = "brevolt-salvage";

// Filled through the bindings made in DefineOptions, and only read once parsing is done.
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
  // Also the text written as a report's format_from. An empty name means no header is to be made,
  // which the Salvager tests by its first character.
  const char* name = "";  // "reference", "audio-format", "siblings"
  std::optional<RawFormat> format;
};

// One copy's outcome, as its report line gives it.
struct Row {
  // The original file or image, not the copy.
  std::filesystem::path path;
  // Borrowed: it points at an outcome owned by the caller for the length of one Report call.
  const SalvagedCopy* result = nullptr;
  // A copy whose header was made new: where its format came from.
  const char* formatFrom = "";
  // A recording carved from an image.
  const Carving* carving = nullptr;
};

// Counts for the summary and the exit status. Report adds to salvaged, fine, notSalvaged and
// errors once per row, so a file holding several recordings can add more than once. errors is also
// raised by warnings that have no row.
struct Tally {
  std::uint64_t files = 0;
  std::uint64_t salvaged = 0;
  std::uint64_t fine = 0;
  std::uint64_t notSalvaged = 0;
  std::uint64_t errors = 0;
  std::uint64_t unlistedFolders = 0;
  std::uint64_t recordings = 0;  // joined after the first in a file
};

// Three decimals for the text report; for example, 2.5 gives 2.500.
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

// Four significant digits; for example, 0.123456 gives 0.1235. Large values take exponent form,
// such as 1.235e+05 for 123456, which is still a valid JSON number.
std::string JsonNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// Writes one line per outcome to the report stream, either as text or as one JSON object per line.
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
    // Flushed after every row, so a reader of the stream sees each outcome as soon as it is
    // reached.
    out_ << std::flush;
  }

 private:
  // In a dry run a salvage is only planned, hence would-salvage. The final empty return is reached
  // only for a value outside the enumeration.
  [[nodiscard]] const char* StatusName(CopyStatus status) const {
    switch (status) {
      case CopyStatus::kSalvaged:
        return dryRun_ ? "would-salvage" : "salvaged";
      case CopyStatus::kFine:
        return "fine";
      case CopyStatus::kNotSalvaged:
        return "not-salvaged";
      case CopyStatus::kError:
        return "error";
    }
    return "";
  }

  // The reason as the user reads it: a name taken is replaced with --force.
  static std::string Reason(const SalvagedCopy& result) {
    return result.nameTaken ? result.reason + " (--force replaces it)"
                            : result.reason;
  }

  // Line shape: the path, then for a carving its offset, kind, format and end, then the take
  // number when it is nonzero, then the outcome. Text that comes from a file or a path passes
  // through TerminalSafe.
  void Text(const Row& row) {
    const SalvagedCopy& result = *row.result;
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
    // The byte where this recording was taken from is shown with its number.
    if (result.take > 0) {
      out_ << "recording " << result.take << " (from byte " << result.takeAt
           << "): ";
    }
    switch (result.status) {
      case CopyStatus::kSalvaged: {
        const SalvagePlan& plan = result.plan;
        out_ << (dryRun_ ? "would salvage to " : "salvaged to ")
             << TerminalSafe(PathText(result.copy)) << ": kept "
             << plan.audioBytes << " bytes of audio";
        if (plan.seconds) out_ << " (" << Seconds(*plan.seconds) << " s)";
        if (plan.bytesDropped > 0) {
          out_ << ", dropped " << plan.bytesDropped << " bytes";
        }
        // Repairs follow after a colon and are separated by semicolons.
        const char* separator = ": ";
        for (const SalvageRepair& repair : plan.repairs) {
          out_ << separator << TerminalSafe(repair.action);
          separator = "; ";
        }
        break;
      }
      case CopyStatus::kFine:
        out_ << "fine, nothing to salvage";
        break;
      case CopyStatus::kNotSalvaged:
        out_ << "not salvaged: " << TerminalSafe(Reason(result));
        break;
      case CopyStatus::kError:
        out_ << "error: " << TerminalSafe(result.reason);
        break;
    }
    out_ << '\n';
  }

  // Keys appear only when they have a value: copy and reason when non-empty, the plan's fields
  // only for a salvage, and the header object only when a placement exists. Strings go through
  // JsonString and numbers are written bare.
  void Jsonl(const Row& row) {
    const SalvagedCopy& result = *row.result;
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
    if (result.take > 0) {
      out_ << ", \"recording\": " << result.take
           << ", \"from\": " << result.takeAt;
    }
    out_ << R"(, "status": ")" << StatusName(result.status) << '"';
    // A dry run may still carry the name a copy would have had.
    if (!result.copy.empty()) {
      out_ << ", \"copy\": " << JsonString(PathText(result.copy));
    }
    if (!result.reason.empty()) {
      out_ << ", \"reason\": " << JsonString(Reason(result));
    }
    if (result.status == CopyStatus::kSalvaged) {
      const SalvagePlan& plan = result.plan;
      out_ << R"(, "container": ")" << (plan.rf64 ? "RF64" : "RIFF")
           << R"(", "size": )" << plan.copySize
           << ", \"audio_bytes\": " << plan.audioBytes;
      if (plan.frames) out_ << ", \"frames\": " << *plan.frames;
      if (plan.seconds) out_ << ", \"seconds\": " << JsonSeconds(*plan.seconds);
      if (const std::optional<AudioPlacement>& placement = result.placement) {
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
      // repairs is always an array for a salvage, empty when the plan has none.
      out_ << ", \"bytes_dropped\": " << plan.bytesDropped
           << ", \"repairs\": [";
      const char* separator = "";
      for (const SalvageRepair& repair : plan.repairs) {
        out_ << separator << "{\"field\": " << JsonString(repair.field)
             << ", \"offset\": " << repair.offset;
        out_ << ", \"old\": ";
        // A missing old or new value is written as JSON null.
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

// Holds what one run shares across operands: the tally, whether a progress line is showing, a
// per-folder cache of sibling formats, and whether the report stream failed. Once the run is
// interrupted or a report write fails, Stopped makes the walk, the copies and the carve loop end
// early.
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
                }) {
    // These settings are copied into every file's and carving's CopyOptions.
    copyOptions_.dryRun = options.dryRun;
    copyOptions_.replace = options.force;
    copyOptions_.keepTrailingAudio = options.keepTrailingAudio;
    // Only a chosen header source gives copies a way to ask for a format. The lambda captures
    // this, so copyOptions_ must not be used after the Salvager is gone.
    if (header_.name[0] != '\0') {
      copyOptions_.headerFor = [this](const std::filesystem::path& file,
                                      std::string& why) {
        return HeaderFor(file, why);
      };
    }
  }

  // A path that is not a folder goes straight to File and is named under OUTDIR by its file name
  // alone. That includes a path that does not exist, since is_directory's error is ignored. A
  // folder is walked for .WAV files.
  void Operand(const std::string& utf8) {
    if (Stopped()) return;
    const std::filesystem::path path(platform::Utf8ToNative(utf8));
    std::error_code ignored;
    if (!std::filesystem::is_directory(path, ignored)) {
      File(path, path.filename());
      return;
    }
    NativeString base = path.native();
    // The base must end in a separator so that the prefix test below matches whole folder names
    // only. For example, base /a/rec/ and file /a/rec/x/1.wav give x/1.wav under OUTDIR.
    if (base.back() != platform::kPathSeparator) {
      base += platform::kPathSeparator;
    }
    ScanFolder(
        path, ".WAV", !options_.noRecurse,
        [&](const std::filesystem::path& file) {
          const NativeString& text = file.native();
          // A file outside the base falls back to its bare file name.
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
    // If the image cannot be opened, that counts as one error and ends the carve.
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
    // Lets a long carve end on Ctrl-C or after a failed report write.
    carve.stopped = [this] { return Stopped(); };
    const std::int64_t size = image->Size();
    // The size is captured for the percentage, and taking at least 1 keeps an empty image from
    // dividing by zero. For example, 512 bytes done of 2048 shows 25 %.
    carve.progress = [this, size](std::int64_t done) {
      if (!console_.errIsTerminal || options_.quiet) return;
      console_.err << "\r\x1b[Kreading the image: "
                   << done * 100 / std::max<std::int64_t>(size, 1) << " %"
                   << std::flush;
      progressShown_ = true;
    };
    // A format whose samples cannot be read is warned about, not refused; recordings that have
    // headers are still carved.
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
    // The progress line is wiped before the warnings that follow.
    ClearProgress();
    // Unreadable sectors are one error in total, however many there are.
    if (result.unreadableSectors > 0) {
      Warn(std::to_string(result.unreadableSectors) + " sectors of " +
           PathText(path) +
           " could not be read; they were taken as zero bytes");
      ++tally_.errors;
    }
    // Each recording that could not be read is one error.
    for (const auto& [offset, why] : result.failures) {
      Warn("the recording at byte " + std::to_string(offset) + " of " +
           PathText(path) + " could not be read: " + why);
      ++tally_.errors;
    }
    // Each carving becomes a SalvagedCopy seeded with the carve's plan and placement, which
    // WriteSalvageCopy then completes. An exception turns that row into an error instead of ending
    // the loop.
    for (const Carving& carving : result.carvings) {
      if (Stopped()) return;
      SalvagedCopy copy;
      copy.plan = carving.plan;
      copy.placement = carving.placement;
      Row row;
      row.path = path;
      row.result = &copy;
      row.carving = &carving;
      row.formatFrom = header_.name;
      ++tally_.files;
      // %012lld pads the offset to 12 digits; for example, offset 4096 gives
      // carved-000000004096.wav. The 48 bytes hold the longest a long long can print.
      char name[48];
      std::snprintf(name, sizeof name, "carved-%012lld.wav",
                    static_cast<long long>(carving.offset));
      try {
        WriteSalvageCopy(*image, path, outDir_ / name, copyOptions_, copy);
      } catch (const std::exception& e) {
        copy.status = CopyStatus::kError;
        copy.reason = e.what();
      }
      Report(row);
    }
  }

  [[nodiscard]] const Tally& Counts() const { return tally_; }
  [[nodiscard]] bool Interrupted() const {
    // False when no interrupt flag was supplied.
    return console_.interrupted != nullptr && console_.interrupted->load();
  }
  [[nodiscard]] bool WriteFailed() const { return writeFailed_; }

 private:
  // Also stops once the report could not be written, since later rows would be lost.
  [[nodiscard]] bool Stopped() const { return Interrupted() || writeFailed_; }

  // Any progress line is wiped first, so a warning never shares its line.
  void Warn(const std::string& message) {
    ClearProgress();
    console_.err << kProgram << ": " << message << '\n';
  }

  void ClearProgress() {
    // \r returns to the start of the line and ESC [K erases to its end.
    if (progressShown_) console_.err << "\r\x1b[K" << std::flush;
    progressShown_ = false;
  }

  // Cut to one column less than the terminal's width so the line does not wrap. When the width is
  // 1 or less, 79 columns are used.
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

  // Counts the file before salvaging it, then reports every outcome that SalvageFile hands back.
  // For this run, the copy's options gain a stop check.
  void File(const std::filesystem::path& path,
            const std::filesystem::path& relative) {
    ShowProgress(path);
    ++tally_.files;
    CopyOptions copy = copyOptions_;
    copy.stopped = [this] { return Stopped(); };
    SalvageFile(path, outDir_ / relative, copy,
                [&](const SalvagedCopy& result) {
                  // A nonzero take marks a recording joined after the first in the same file.
                  if (result.take > 0) ++tally_.recordings;
                  Row row;
                  row.path = path;
                  row.result = &result;
                  row.formatFrom = header_.name;
                  Report(row);
                });
  }

  // Counts the row by its status, then writes it. The progress line is wiped first only when
  // standard output is a terminal, where the two would share a screen. If the stream is in a
  // failed state after the write, the whole run is stopped.
  void Report(const Row& row) {
    switch (row.result->status) {
      case CopyStatus::kSalvaged:
        ++tally_.salvaged;
        break;
      case CopyStatus::kFine:
        ++tally_.fine;
        break;
      case CopyStatus::kNotSalvaged:
        ++tally_.notSalvaged;
        break;
      case CopyStatus::kError:
        ++tally_.errors;
        break;
    }
    if (console_.outIsTerminal) ClearProgress();
    reporter_.Write(row);
    if (!console_.out) writeFailed_ = true;
  }

  // The format for a file with no usable header: the one given, or the one
  // the intact recordings beside it agree on.
  std::optional<RawFormat> HeaderFor(const std::filesystem::path& path,
                                     std::string& why) {
    // Without --like-siblings every file gets the format given on the command line. With it, each
    // folder is judged once, and its format or reason is cached for every later file there.
    if (!options_.likeSiblings) return header_.format;
    const std::filesystem::path folder = path.parent_path();
    auto known = siblings_.find(folder);
    if (known == siblings_.end()) {
      known = siblings_.emplace(folder, SiblingsFormat(folder)).first;
    }
    // why is set on a cache hit too, so each file carries the folder's reason.
    why = known->second.second;
    return known->second.first;
  }

  // The format every intact WAV file in `folder` has, or why there is none.
  static std::pair<std::optional<RawFormat>, std::string> SiblingsFormat(
      const std::filesystem::path& folder) {
    // Counts only files ending in .wav in any case that open, inspect without failure or damage,
    // and yield a reference format. An exception skips the file. The first disagreement ends the
    // search and names both files.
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
    // For example, starts of 44 and 46 leave two members, so the start was dropped and only the
    // format is returned.
    return {agreed, {}};
  }

  const Options& options_;
  HeaderSource header_;
  // Cache for HeaderFor, keyed by each file's parent path as given.
  std::map<std::filesystem::path,
           std::pair<std::optional<RawFormat>, std::string>>
      siblings_;
  Console& console_;
  Reporter& reporter_;
  std::filesystem::path outDir_;
  CopyOptions copyOptions_;
  // Wraps the given lister so that listing failures reach the constructor's callback.
  cli::ReportingLister lister_;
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
  // The three ways of supplying a header format exclude one another, so at most one is set when
  // RunSalvage reads them.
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
// be, or lie inside, a folder being walked.
std::string CheckOutDirIsNoInput(const Options& options) {
  std::vector<std::filesystem::path> walked;
  for (const std::string& operand : options.paths) {
    walked.emplace_back(platform::Utf8ToNative(operand));
  }
  // Empty when there is no clash, otherwise the message to print.
  return OutDirClash(walked, platform::Utf8ToNative(options.outDir),
                     !options.noRecurse);
}

// Prints one line such as "brevolt-salvage: 12 files, 3 salvaged, 8 fine, 1 not salvaged, 0
// errors, 0.42 s". A carve says "recordings carved" instead of "files".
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

// Uses the system's lister; the other overload takes any DirectoryLister.
int RunSalvage(const std::vector<std::string>& args, Console& console) {
  return RunSalvage(args, console, RealDirectoryLister());
}

int RunSalvage(const std::vector<std::string>& args, Console& console,
               DirectoryLister& lister) {
  // Timed from here, so the elapsed time in the summary includes parsing and the checks.
  const auto start = std::chrono::steady_clock::now();
  CLI::App app(
      "Makes a playable copy of each damaged WAV file that can be repaired: "
      "sizes set to what the file holds, audio cut to whole blocks, junk "
      "and cut chunks dropped.",
      kProgram);
  Options options;
  DefineOptions(app, options);
  // A returned status means parsing has already ended the run.
  if (const std::optional<int> ended = ParseArguments(app, args, console)) {
    return *ended;
  }
  const auto usage = [&](const std::string& complaint) {
    return UsageError(kProgram, complaint, console);
  };
  // The format name is matched regardless of ASCII case.
  const bool jsonl = EqualsIgnoringAsciiCase<char>(options.format, "jsonl");
  if (!jsonl && !EqualsIgnoringAsciiCase<char>(options.format, "text")) {
    return usage("unknown format '" + options.format +
                 "': choose text or jsonl");
  }
  if (options.outDir.empty()) return usage("no -d OUTDIR given");
  // The --files-from list adds its paths to the operands. A list that cannot be read ends the run
  // with kTrouble.
  if (!options.filesFrom.empty() &&
      !cli::ReadPathList(kProgram, options.filesFrom, console, options.paths)) {
    return kTrouble;
  }
  if (!options.carve.empty()) {
    if (!options.paths.empty()) return usage("--carve takes no PATH");
    // A carve has no folders to read siblings from, so only a given or referenced format can
    // apply.
    if (options.likeSiblings) {
      return usage(
          "--like-siblings needs a folder; give --carve --like or "
          "--audio-format");
    }
    // Copies may not be written onto the device being read.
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
    // This starts as the reason for OpenExistingFile returning null; ReferenceFormat or an
    // exception may replace it.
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
  // A dry run writes nothing, so OUTDIR is not created either.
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
  // At most one of these has work: a carve has no paths, and a walk has no --carve.
  if (!options.carve.empty()) salvager.Carve(options.carve);
  for (const std::string& path : options.paths) salvager.Operand(path);
  // Flushed before the check, so a failure on the last buffered bytes is caught.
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
  // Exit order: an interrupt first, then trouble, then whether any file was not salvaged.
  if (salvager.Interrupted()) return kInterrupted;
  if (tally.errors > 0 || tally.unlistedFolders > 0) return kTrouble;
  return tally.notSalvaged > 0 ? kSomeNotSalvaged : kAllSalvaged;
}

}  // namespace brevolt::salvage
