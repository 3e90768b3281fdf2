#include "cli/scan_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>
#include <set>

#include "brevolt/errors.h"
#include "brevolt/folder_tracker.h"
#include "brevolt/folder_walker.h"
#include "brevolt/version.h"
#include "cli/file_checks.h"
#include "cli/output_file.h"
#include "cli/prefetching_lister.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "core/ascii.h"
#include "platform/platform.h"

namespace brevolt::cli {
namespace {

// Chosen by measurement (see bench/): on cold or network storage a file's
// inspection waits on the device, and more files in flight hide that wait.
constexpr unsigned kDefaultJobs = 64;
constexpr unsigned kMaxJobs = 256;

constexpr const char* kHelpHint =
    "Try 'brevolt-scan --help' for more information.\n";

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
};

// Names each folder that cannot be listed, as find and du do.
class ReportingLister final : public DirectoryLister {
 public:
  using OnFailure =
      std::function<void(const NativeString& base, const std::string& why)>;

  ReportingLister(DirectoryLister& real, OnFailure onFailure)
      : real_(real), onFailure_(std::move(onFailure)) {}

  std::unique_ptr<DirectorySearch> Open(const NativeString& base,
                                        std::string* whyNot) override {
    std::string why;
    auto search = real_.Open(base, &why);
    if (!search) {
      onFailure_(base, why);
      if (whyNot != nullptr) *whyNot = why;
    }
    return search;
  }
  std::optional<FolderId> Identify(const NativeString& path) override {
    return real_.Identify(path);
  }

 private:
  DirectoryLister& real_;
  OnFailure onFailure_;
};

// A folder's path for a message: without the separator the walker appends,
// unless it is the root itself.
std::string FolderText(NativeString base) {
  if (base.size() > 1 && base.back() == platform::kPathSeparator) {
    base.pop_back();
  }
  return TerminalSafe(platform::NativeToUtf8(base));
}

// Threads that read folder listings ahead of the walk: enough to hide a
// share's latency, few beside the inspecting ones.
unsigned PrefetchThreads(unsigned jobs) {
  return jobs <= 1 ? 0 : std::max(1U, jobs / 4);
}

class Scan {
 public:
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
                    ++tally_.unlistedFolders;
                    Warn("cannot list " + FolderText(base) + ": " + why);
                  }),
        tracker_(reporter_),
        inspector_(options.jobs, [this](const FileResult& r) { Record(r); }) {}

  void Path(const std::string& utf8) {
    if (Stopped()) return;
    const std::filesystem::path path(platform::Utf8ToNative(utf8));
    std::error_code ignored;
    if (!std::filesystem::is_directory(path, ignored)) {
      inspector_.Submit({path, nullptr});
      return;
    }
    ScanFolder(
        path, ".WAV", !options_.noRecurse,
        [this](const std::filesystem::path& file) {
          if (progress_.Enabled()) folder_ = PathText(file.parent_path());
          inspector_.Submit({file, tracker_.InnermostFolder()});
        },
        {}, [this](bool& stop) { stop = Stopped(); }, {}, tracker_);
  }

  const Tally& Finish() {
    inspector_.Finish();
    progress_.Clear();
    return tally_;
  }

  [[nodiscard]] bool Interrupted() const {
    return console_.interrupted != nullptr && console_.interrupted->load();
  }
  // The report could not be written: nothing more is inspected.
  [[nodiscard]] bool WriteFailed() const { return writeFailed_; }
  [[nodiscard]] double Elapsed() const { return progress_.Elapsed(); }

 private:
  [[nodiscard]] bool Stopped() const { return Interrupted() || writeFailed_; }

  void Warn(const std::string& message) {
    progress_.Clear();
    console_.err << "brevolt-scan: " << message << '\n';
  }

  void Record(const FileResult& result) {
    if (writeFailed_) return;
    ++tally_.checked;
    if (result.status == Status::kDamaged) ++tally_.damaged;
    if (result.status == Status::kError) {
      ++tally_.unreadable;
      if (options_.format == Format::kList) Warn(result.reason);
    }
    if (result.status != Status::kOk || options_.all) {
      if (console_.outIsTerminal && options_.output.empty()) progress_.Clear();
      report_.Row(result);
      if (!out_) {
        writeFailed_ = true;
        return;
      }
    }
    progress_.Update(tally_, folder_);
  }

  const Options& options_;
  Console& console_;
  Report& report_;
  std::ostream& out_;
  Tally tally_;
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

// PATHs from a file or standard input, one a line.
bool ReadPathList(const std::string& source, Console& console,
                  std::vector<std::string>& paths) {
  std::unique_ptr<std::istream> file;
  std::istream* in = &console.in;
  if (source != "-") {
    file = std::make_unique<std::ifstream>(
        std::filesystem::path(platform::Utf8ToNative(source)),
        std::ios::binary);
    if (!*file) {
      console.err << "brevolt-scan: cannot read " << source << '\n';
      return false;
    }
    in = file.get();
  }
  for (std::string line; std::getline(*in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(line);
  }
  return true;
}

void PrintSummary(const Tally& tally, double seconds, std::ostream& err) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f s", seconds);
  err << "brevolt-scan: " << tally.checked << " files checked, "
      << tally.damaged << " damaged, " << tally.unreadable << " unreadable";
  if (tally.unlistedFolders > 0) {
    err << ", " << tally.unlistedFolders << " folders not listed";
  }
  err << ", " << elapsed << '\n';
}

int ExitStatus(const Tally& tally) {
  if (tally.unreadable > 0 || tally.unlistedFolders > 0) return kTrouble;
  return tally.damaged > 0 ? kSomeDamaged : kAllPassed;
}

constexpr const char* kExitStatusHelp =
    "Exit status: 0 every file passed; 1 at least one file is damaged; 2 a "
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
  app.set_version_flag("--version", "brevolt-scan " + GetAppVersion());
  app.footer(kExitStatusHelp);
}

// Checks what the parser leaves as text. Returns the complaint, or empty.
std::string CheckOptions(const CLI::App& app, Options& options) {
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
    if (app.count("--format") > 0 && options.format != Format::kList) {
      return "-0 writes a list of names; it cannot be combined with -f " +
             options.formatName;
    }
    options.format = Format::kList;
  }
  if (app.count("--jobs") > 0) {
    const std::string& text = options.jobsText;
    unsigned long jobs = 0;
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
  const std::optional<FolderId> outputId = lister.Identify(output.native());
  std::set<FolderId> walked;
  for (const std::string& operand : options.paths) {
    const std::filesystem::path path(platform::Utf8ToNative(operand));
    const std::optional<FolderId> id = lister.Identify(path.native());
    if (!id) continue;
    if (outputId && *id == *outputId) {
      return "will not write the report to " + options.output +
             ": it is one of the files being scanned";
    }
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) walked.insert(*id);
  }
  if (walked.empty() || !HasWavExtension(output)) return {};
  std::error_code ignored;
  std::filesystem::path folder =
      std::filesystem::absolute(output, ignored).parent_path();
  while (true) {
    const std::optional<FolderId> id = lister.Identify(folder.native());
    if (id && walked.count(*id) > 0) {
      return "will not write the report to " + options.output +
             ": it lies in a folder being scanned";
    }
    if (options.noRecurse || folder == folder.parent_path()) return {};
    folder = folder.parent_path();
  }
}

std::string WriteFailureReason(const std::ostream& out) {
  const auto* file = dynamic_cast<const OutputFile*>(out.rdbuf());
  if (file != nullptr && file->failure()) {
    const EWriteError& failure = *file->failure();
    return failure.Reason().empty() ? failure.what() : failure.Reason();
  }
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
      "brevolt-scan");
  Options options;
  DefineOptions(app, options);
  try {
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const CLI::Success& e) {
    app.exit(e, console.out, console.err);
    return kAllPassed;
  } catch (const CLI::ParseError& e) {
    console.err << "brevolt-scan: " << e.what() << '\n' << kHelpHint;
    return kTrouble;
  }
  if (const std::string complaint = CheckOptions(app, options);
      !complaint.empty()) {
    console.err << "brevolt-scan: " << complaint << '\n' << kHelpHint;
    return kTrouble;
  }
  if (!options.filesFrom.empty() &&
      !ReadPathList(options.filesFrom, console, options.paths)) {
    return kTrouble;
  }
  if (options.paths.empty()) {
    console.err << "brevolt-scan: no PATH given";
    if (!options.filesFrom.empty()) {
      console.err << " (" << options.filesFrom << " lists none)";
    }
    console.err << '\n' << kHelpHint;
    return kTrouble;
  }

  std::unique_ptr<OutputFile> file;
  std::unique_ptr<std::ostream> fileStream;
  std::ostream* out = &console.out;
  std::string outName = "standard output";
  if (!options.output.empty()) {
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
    fileStream = std::make_unique<std::ostream>(file.get());
    out = fileStream.get();
    outName = options.output;
  }

  const auto report = MakeReport(options.format, *out, options.nullEnded);
  Scan scan(options, console, *report, *out);
  for (const std::string& path : options.paths) scan.Path(path);
  const Tally& tally = scan.Finish();
  out->flush();
  if (scan.WriteFailed() || !*out) {
    // A reader that went away (a pipe into head) is a quiet end.
    if (!BrokenPipe(*out)) {
      console.err << "brevolt-scan: cannot write " << outName << ": "
                  << WriteFailureReason(*out) << '\n';
    }
    return kTrouble;
  }
  if (!options.quiet) PrintSummary(tally, scan.Elapsed(), console.err);
  return scan.Interrupted() ? kInterrupted : ExitStatus(tally);
}

}  // namespace brevolt::cli
