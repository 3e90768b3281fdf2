/*
 * Implements brevolt-scan: it parses and checks the options, refuses an output file that could
 * overwrite a scanned file, then walks each operand and writes a report row per result. Scan ties
 * the pieces together. The walk lists folders through a chain of listers (read-ahead, failure
 * reporting, open-folder tracking) and hands each file to an OrderedInspector. The inspector's
 * callback Record then tallies the result, writes its row and updates the progress line. A failed
 * report write or Ctrl-C stops further submissions, and RunScan turns the tallies into the summary
 * and the exit status.
 */
#include "cli/scan_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "brevolt/errors.h"
#include "brevolt/folder_tracker.h"
#include "brevolt/folder_walker.h"
#include "brevolt/version.h"
#include "cli/file_checks.h"
#include "cli/operands.h"
#include "cli/output_file.h"
#include "cli/prefetching_lister.h"
#include "cli/program.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "core/ascii.h"
#include "platform/platform.h"

namespace brevolt::cli {
namespace {

// Chosen by measurement (see bench/): on cold or network storage a file's
// inspection waits on the device, and more files in flight hide that wait.
constexpr unsigned kDefaultJobs = 64;
// A -j value above this is refused by CheckOptions.
constexpr unsigned kMaxJobs = 256;
constexpr const char* kProgram = "brevolt-scan";

// Text options are checked after parsing: formatName becomes format, and jobsText becomes jobs.
struct Options {
  std::vector<std::string> paths;
  std::string filesFrom;
  bool noRecurse = false;
  bool all = false;
  std::string formatName = "text";
  Format format = Format::kText;
  bool nullEnded = false;
  std::string output;
  std::string jobsText;
  unsigned jobs = kDefaultJobs;
  bool quiet = false;
  bool deep = false;
  bool strict = false;
};

// What --deep found across the scan: files failed by their findings, and
// files per finding id.
struct DeepTally {
  std::uint64_t failed = 0;
  // Keyed by views of the findings' ids; each file counts once per id.
  std::map<std::string_view, std::uint64_t> filesPerId;
};

// Threads that read folder listings ahead of the walk: enough to hide a
// share's latency, few beside the inspecting ones.
unsigned PrefetchThreads(unsigned jobs) {
  // One reader per four inspecting jobs, at least one: 64 jobs give 16 and 2 give 1, while -j 1
  // gives 0, so the walk never reads ahead.
  return jobs <= 1 ? 0 : std::max(1U, jobs / 4);
}

class Scan {
 public:
  // Members are built in declaration order: the prefetcher first, then the lister that reports
  // through it, then the tracker on top. The inspector is declared last, so it is built after, and
  // destroyed before, everything its callback Record uses.
  Scan(const Options& options, Console& console, Report& report,
       std::ostream& out)
      : options_(options),
        console_(console),
        report_(report),
        out_(out),
        progress_(console.err, console.errIsTerminal && !options.quiet,
                  console.columns),
        prefetcher_(RealDirectoryLister(), PrefetchThreads(options.jobs),
                    !options.noRecurse),
        reporter_(prefetcher_,
                  [this](const NativeString& base, const std::string& why) {
                    // Counted so that the exit status reflects the folders the walk could not
                    // list.
                    ++tally_.unlistedFolders;
                    Warn("cannot list " + FolderText(base) + ": " + why);
                  }),
        tracker_(reporter_),
        inspector_(
            options.jobs, [this](const FileResult& r) { Record(r); },
            options.deep) {}

  void Path(const std::string& utf8) {
    if (Stopped()) return;
    const std::filesystem::path path(platform::Utf8ToNative(utf8));
    std::error_code ignored;
    // Anything that is not a folder, including a path that does not exist, goes straight to the
    // inspector.
    if (!std::filesystem::is_directory(path, ignored)) {
      inspector_.Submit({path, nullptr});
      return;
    }
    // Walks with the extension .WAV, descending unless --no-recurse is given; the stop callback
    // ends the walk after Ctrl-C or a failed write.
    ScanFolder(
        path, ".WAV", !options_.noRecurse,
        [this](const std::filesystem::path& file) {
          // The folder name for the progress line is worked out only when the line is shown.
          if (progress_.Enabled()) folder_ = PathText(file.parent_path());
          // Each file is submitted with the innermost folder the tracker holds open.
          inspector_.Submit({file, tracker_.InnermostFolder()});
        },
        {}, [this](bool& stop) { stop = Stopped(); }, {}, tracker_);
  }

  const Tally& Finish() {
    // The inspector is finished before the progress line is cleared and the tally handed out.
    inspector_.Finish();
    progress_.Clear();
    return tally_;
  }

  [[nodiscard]] bool Interrupted() const {
    // interrupted may be null when the console carries no flag.
    return console_.interrupted != nullptr && console_.interrupted->load();
  }
  // The report could not be written: nothing more is inspected.
  [[nodiscard]] bool WriteFailed() const { return writeFailed_; }
  [[nodiscard]] double Elapsed() const { return progress_.Elapsed(); }
  [[nodiscard]] const DeepTally& Deep() const { return deep_; }

 private:
  [[nodiscard]] bool Stopped() const { return Interrupted() || writeFailed_; }

  void Warn(const std::string& message) {
    progress_.Clear();
    console_.err << "brevolt-scan: " << message << '\n';
  }

  void Record(const FileResult& result) {
    // Once a write has failed, later results are neither counted nor written.
    if (writeFailed_) return;
    ++tally_.checked;
    if (result.status == Status::kDamaged) ++tally_.damaged;
    if (result.status == Status::kError) {
      ++tally_.unreadable;
      // The list format has no row for unreadable files, so their reason goes to standard error.
      if (options_.format == Format::kList) Warn(result.reason);
    }
    CountFindings(result);
    // A row is written for each damaged or unreadable file, for every file with --all, and for
    // passing files whose findings are worth reporting.
    if (result.status != Status::kOk || options_.all ||
        WorthReporting(result)) {
      // When the report goes to the terminal, the progress line on standard error is cleared first
      // so the two do not share a line.
      if (console_.outIsTerminal && options_.output.empty()) progress_.Clear();
      report_.Row(result);
      // The stream's state is checked after every row; a failure stops the scan through Stopped.
      if (!out_) {
        writeFailed_ = true;
        return;
      }
    }
    progress_.Update(tally_, folder_);
  }

  void CountFindings(const FileResult& result) {
    if (FailsDeep(result, options_.strict)) ++deep_.failed;
    // A set, so repeated findings count once: ids a, a, b add one file to a and one to b.
    std::set<std::string_view> ids;
    for (const Finding& f : result.findings) ids.insert(f.id);
    for (const std::string_view id : ids) ++deep_.filesPerId[id];
  }

  const Options& options_;
  Console& console_;
  Report& report_;
  std::ostream& out_;
  Tally tally_;
  DeepTally deep_;
  Progress progress_;
  std::string folder_;
  // The walk lists through these, outermost last: folders read ahead,
  // failures named, open folders tracked.
  PrefetchingLister prefetcher_;
  ReportingLister reporter_;
  FolderTracker tracker_;
  bool writeFailed_ = false;
  OrderedInspector inspector_;
};

void PrintSummary(const Tally& tally, double seconds, std::ostream& err) {
  char elapsed[32];
  // E.g. "brevolt-scan: 10 files checked, 1 damaged, 0 unreadable, 0.53 s"; the folder count
  // appears only when some folder was not listed.
  std::snprintf(elapsed, sizeof elapsed, "%.2f s", seconds);
  err << "brevolt-scan: " << tally.checked << " files checked, "
      << tally.damaged << " damaged, " << tally.unreadable << " unreadable";
  if (tally.unlistedFolders > 0) {
    err << ", " << tally.unlistedFolders << " folders not listed";
  }
  err << ", " << elapsed << '\n';
}

// The files per finding id, in the order of the table of kinds.
void PrintFindingSummary(const DeepTally& deep, std::ostream& err) {
  if (deep.filesPerId.empty()) {
    err << "brevolt-scan: no findings\n";
    return;
  }
  err << "brevolt-scan: files per finding:";
  const char* separator = " ";
  // Walking the table fixes the order; ids that are not in the table are not printed.
  for (const FindingKind& kind : FindingKinds()) {
    const auto found = deep.filesPerId.find(kind.id);
    if (found == deep.filesPerId.end()) continue;
    err << separator << kind.id << ' ' << found->second;
    separator = ", ";
  }
  err << '\n';
}

int ExitStatus(const Tally& tally, const DeepTally& deep) {
  // Unreadable files or unlisted folders give kTrouble even when damaged files were found.
  if (tally.unreadable > 0 || tally.unlistedFolders > 0) return kTrouble;
  // Damage found by the structural check or by --deep gives kSomeDamaged.
  return tally.damaged > 0 || deep.failed > 0 ? kSomeDamaged : kAllPassed;
}

constexpr const char* kExitStatusHelp =
    "Exit status: 0 every file passed; 1 at least one file is damaged (with "
    "--deep also: has a damaged finding; with --strict: or a nonconforming "
    "one); 2 a "
    "usage error, a file or folder that could not be read, or a report that "
    "could not be written (2 wins over 1); 130 stopped by Ctrl-C.\n";

void DefineOptions(CLI::App& app, Options& options) {
  app.add_option("PATH", options.paths,
                 "Folders to walk, or files to inspect directly");
  app.add_option(
         "--files-from", options.filesFrom,
         "Read further PATHs from FILE, one a line ('-': standard input)")
      ->option_text("FILE");
  app.add_flag("-R,--no-recurse", options.noRecurse,
               "Do not descend into sub-folders");
  app.add_flag("--all", options.all, "Also report the files that pass");
  app.add_option("-f,--format", options.formatName,
                 "text (default), jsonl, csv or list")
      ->option_text("FORMAT");
  app.add_flag("-0,--null", options.nullEnded,
               "List the damaged files' names, each ended by a NUL byte "
               "(for xargs -0)");
  app.add_option("-o,--output", options.output, "Write the report to FILE")
      ->option_text("FILE");
  app.add_option("-j,--jobs", options.jobsText,
                 "Inspect up to N files at the same time, 1 to " +
                     std::to_string(kMaxJobs) + " (default " +
                     std::to_string(kDefaultJobs) + ")")
      ->option_text("N");
  app.add_flag("-q,--quiet", options.quiet, "No progress line and no summary");
  app.add_flag("--deep", options.deep,
               "Read each file's whole chunk list and report every finding, "
               "graded damaged, nonconforming or note; a damaged finding "
               "fails the file");
  app.add_flag("--strict", options.strict,
               "With --deep (implied), a nonconforming finding fails the file "
               "too");
  app.set_version_flag("--version", "brevolt-scan " + GetAppVersion());
  app.footer(kExitStatusHelp);
}

// Checks what the parser leaves as text. Returns the complaint, or empty.
std::string CheckOptions(const CLI::App& app, Options& options) {
  // Format names match regardless of ASCII case, so JSONL works like jsonl.
  static const std::pair<const char*, Format> kFormats[] = {
      {"text", Format::kText},
      {"jsonl", Format::kJsonl},
      {"csv", Format::kCsv},
      {"list", Format::kList}};
  const auto* named = std::find_if(
      std::begin(kFormats), std::end(kFormats), [&](const auto& format) {
        return EqualsIgnoringAsciiCase<char>(options.formatName, format.first);
      });
  if (named == std::end(kFormats)) {
    return "unknown format '" + options.formatName +
           "': choose text, jsonl, csv or list";
  }
  options.format = named->second;
  if (options.nullEnded) {
    // -0 implies the list format; only an explicit -f naming another format conflicts with it.
    if (app.count("--format") > 0 && options.format != Format::kList) {
      return "-0 writes a list of names; it cannot be combined with -f " +
             options.formatName;
    }
    options.format = Format::kList;
  }
  if (app.count("--jobs") > 0) {
    const std::string& text = options.jobsText;
    unsigned long jobs = 0;
    // At most four digits keeps stoul in range before the bounds check. Leading zeros pass, so
    // 0064 is 64, while an empty or signed value is refused.
    const bool digits =
        !text.empty() && text.size() <= 4 &&
        text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) jobs = std::stoul(text);
    if (!digits || jobs < 1 || jobs > kMaxJobs) {
      return "-j wants a number of files from 1 to " +
             std::to_string(kMaxJobs) + ", not '" + text + "'";
    }
    options.jobs = static_cast<unsigned>(jobs);
  }
  return {};
}

// Compared in upper case so .wav, .Wav and .WAV all match.
bool HasWavExtension(const std::filesystem::path& path) {
  return UpperAscii(platform::ExtensionOf(path)) == ".WAV";
}

// The report must never overwrite what it reports on: an output that is one
// of the files named, or a .wav file inside a folder that will be walked,
// is refused before anything is created. Files are compared by identity
// (device and inode, volume and file index), not by name.
std::string CheckOutputIsNoInput(const Options& options) {
  DirectoryLister& lister = RealDirectoryLister();
  const std::filesystem::path output(platform::Utf8ToNative(options.output));
  // The output may not exist yet; then it has no identity, and only the folder check below
  // applies.
  const std::optional<FolderId> outputId = lister.Identify(output.native());
  std::set<FolderId> walked;
  for (const std::string& operand : options.paths) {
    const std::filesystem::path path(platform::Utf8ToNative(operand));
    const std::optional<FolderId> id = lister.Identify(path.native());
    // An operand that cannot be identified is skipped here; the scan itself will meet it.
    if (!id) continue;
    if (outputId && *id == *outputId) {
      return "will not write the report to " + options.output +
             ": it is one of the files being scanned";
    }
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) walked.insert(*id);
  }
  // Only a .wav report could be picked up by a walk, and only when some operand is a folder.
  if (walked.empty() || !HasWavExtension(output)) return {};
  std::error_code ignored;
  // Climbs from the report's folder toward the root, since any walked ancestor would reach the
  // report. E.g. scanning /music with -o /music/a/r.wav is refused at /music.
  std::filesystem::path folder =
      std::filesystem::absolute(output, ignored).parent_path();
  while (true) {
    const std::optional<FolderId> id = lister.Identify(folder.native());
    if (id && walked.count(*id) > 0) {
      return "will not write the report to " + options.output +
             ": it lies in a folder being scanned";
    }
    // Without recursion only the report's own folder can be walked. The root is its own parent,
    // which ends the climb.
    if (options.noRecurse || folder == folder.parent_path()) return {};
    folder = folder.parent_path();
  }
}

std::string WriteFailureReason(const std::ostream& out) {
  const auto* file = dynamic_cast<const OutputFile*>(out.rdbuf());
  if (file != nullptr && file->failure()) {
    const EWriteError& failure = *file->failure();
    // The error's own reason is preferred; its what() text serves when that reason is empty.
    return failure.Reason().empty() ? failure.what() : failure.Reason();
  }
  // Any other stream gets a generic message.
  return "Stream write error";
}

bool BrokenPipe(const std::ostream& out) {
  const auto* file = dynamic_cast<const OutputFile*>(out.rdbuf());
  return file != nullptr && file->failure() && file->failure()->BrokenPipe();
}

}  // namespace

int RunScan(const std::vector<std::string>& args, Console& console) {
  CLI::App app(
      "Finds structurally damaged WAV files: walks each folder for .wav files "
      "and checks their RIFF/RF64 chunk structure without reading the audio.",
      kProgram);
  Options options;
  DefineOptions(app, options);
  // Help, version and usage errors end the run here.
  if (const std::optional<int> ended = ParseArguments(app, args, console)) {
    return *ended;
  }
  if (const std::string complaint = CheckOptions(app, options);
      !complaint.empty()) {
    return UsageError(kProgram, complaint, console);
  }
  // Paths from --files-from go into the same operand list as those on the command line.
  if (!options.filesFrom.empty() &&
      !ReadPathList(kProgram, options.filesFrom, console, options.paths)) {
    return kTrouble;
  }
  if (options.paths.empty()) {
    return UsageError(
        kProgram,
        options.filesFrom.empty()
            ? "no PATH given"
            : "no PATH given (" + options.filesFrom + " lists none)",
        console);
  }

  std::unique_ptr<OutputFile> file;
  std::unique_ptr<std::ostream> fileStream;
  std::ostream* out = &console.out;
  std::string outName = "standard output";
  if (!options.output.empty()) {
    // The clash is checked before OutputFile is created, so a clashing file is not opened for
    // writing.
    if (const std::string clash = CheckOutputIsNoInput(options);
        !clash.empty()) {
      console.err << "brevolt-scan: " << clash << '\n';
      return kTrouble;
    }
    try {
      file =
          std::make_unique<OutputFile>(platform::Utf8ToNative(options.output));
    } catch (const std::exception& e) {
      console.err << "brevolt-scan: " << e.what() << '\n';
      return kTrouble;
    }
    // The report writes through a stream on the OutputFile's buffer, which WriteFailureReason and
    // BrokenPipe inspect later.
    fileStream = std::make_unique<std::ostream>(file.get());
    out = fileStream.get();
    outName = options.output;
  }

  // --strict implies --deep. It is set before MakeReport so that the csv findings column and the
  // deep checks follow it.
  if (options.strict) options.deep = true;
  const auto report =
      MakeReport(options.format, *out, options.nullEnded, options.deep);
  Scan scan(options, console, *report, *out);
  // Operands are scanned in the order given; Path returns at once after an interrupt or a failed
  // write.
  for (const std::string& path : options.paths) scan.Path(path);
  const Tally& tally = scan.Finish();
  out->flush();
  // A failed write outranks every other outcome, an interrupt included.
  if (scan.WriteFailed() || !*out) {
    // A reader that went away (a pipe into head) is a quiet end.
    if (!BrokenPipe(*out)) {
      console.err << "brevolt-scan: cannot write " << outName << ": "
                  << WriteFailureReason(*out) << '\n';
    }
    return kTrouble;
  }
  // Summaries go to standard error, so the report stream holds only rows.
  if (!options.quiet) {
    PrintSummary(tally, scan.Elapsed(), console.err);
    if (options.deep) PrintFindingSummary(scan.Deep(), console.err);
  }
  // Ctrl-C gives kInterrupted, whatever the scan found.
  return scan.Interrupted() ? kInterrupted : ExitStatus(tally, scan.Deep());
}

}  // namespace brevolt::cli
