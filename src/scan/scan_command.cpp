#include "scan/scan_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <thread>
#include <unordered_set>

#include "brevolt/errors.h"
#include "brevolt/folder_tracker.h"
#include "brevolt/folder_walker.h"
#include "brevolt/version.h"
#include "catalog/catalog.h"
#include "catalog/reconciler.h"
#include "cli/duration.h"
#include "cli/operands.h"
#include "cli/output_file.h"
#include "cli/prefetching_lister.h"
#include "cli/program.h"
#include "cli/text.h"
#include "core/ascii.h"
#include "platform/host.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "scan/file_checks.h"
#include "scan/folder_walk.h"
#include "scan/labels.h"
#include "scan/paced_flush.h"
#include "scan/progress.h"
#include "scan/report.h"
#include "scan/shard.h"

namespace brevolt::scan {

using cli::AddPathOperand;
using cli::AddWalkOptions;
using cli::FolderText;
using cli::OutputFile;
using cli::ParseArguments;
using cli::PathText;
using cli::PrefetchingLister;
using cli::ReadPathList;
using cli::ReportingLister;
using cli::UnixNow;
using cli::UsageError;
namespace {

// Chosen by measurement (see bench/): on cold or network storage a file's
// inspection waits on the device, and more files in flight hide that wait.
constexpr unsigned kDefaultJobs = 64;
constexpr unsigned kMaxJobs = 256;
constexpr const char* kProgram = "brevolt-scan";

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
  bool audio = false;
  std::string labels;
  bool strict = false;
  std::string catalog;
  bool recheck = false;
  std::string recheckOlderThanText;
  // With --recheck-older-than: files last read before this time (Unix
  // seconds) are read again; 0 for none.
  std::int64_t recheckBefore = 0;
  bool reportMissing = false;
  bool acceptMissing = false;
  std::string shardText;
  Shard shard;
};

// What --deep found across the scan: files failed by their findings, and
// files per finding id.
struct DeepTally {
  std::uint64_t failed = 0;
  std::map<std::string_view, std::uint64_t> filesPerId;
};

// Tells another when the walk enters and leaves each folder it lists, and
// whether the folder was reached through a link (a symbolic link or a
// junction), as its listing's entry said.
class FolderEvents final : public DirectoryLister {
 public:
  using OnEnter = std::function<void(const NativeString& base, bool linked)>;
  using OnLeave = std::function<void()>;

  FolderEvents(DirectoryLister& real, OnEnter enter, OnLeave leave)
      : real_(real), enter_(std::move(enter)), leave_(std::move(leave)) {}

  std::unique_ptr<DirectorySearch> Open(const NativeString& base,
                                        std::string* whyNot) override {
    const bool linked = links_.erase(base) > 0;
    auto search = real_.Open(base, whyNot);
    if (!search) return nullptr;
    enter_(base, linked);
    return std::make_unique<Search>(std::move(search), base, *this);
  }
  std::optional<FolderId> Identify(const NativeString& path) override {
    return real_.Identify(path);
  }

 private:
  class Search final : public DirectorySearch {
   public:
    Search(std::unique_ptr<DirectorySearch> search, NativeString base,
           FolderEvents& events)
        : search_(std::move(search)), base_(std::move(base)), events_(events) {}
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search() override { events_.leave_(); }
    bool Next(DirEntry& entry) override {
      if (!search_->Next(entry)) return false;
      constexpr std::uint32_t kLinkedFolder =
          attr::kDirectory | attr::kReparsePoint;
      if ((entry.attributes & kLinkedFolder) == kLinkedFolder) {
        events_.links_.insert(base_ + entry.name + platform::kPathSeparator);
      }
      return true;
    }
    std::shared_ptr<FolderHandle> Folder() override {
      return search_->Folder();
    }

   private:
    std::unique_ptr<DirectorySearch> search_;
    NativeString base_;
    FolderEvents& events_;
  };

  DirectoryLister& real_;
  OnEnter enter_;
  OnLeave leave_;
  // Folders listed as links and not yet entered, as the walk will name
  // them (with a trailing separator).
  std::set<NativeString> links_;
};

// What the catalog changed in a scan's outcome.
struct CatalogTally {
  std::uint64_t cached = 0;
  std::uint64_t newlyDamaged = 0;
  std::uint64_t missing = 0;
};

// A path as UTF-8 with '/' between names, as shards hash it.
std::string ShardText(const NativeString& path) {
  std::string text = platform::NativeToUtf8(path);
  if constexpr (platform::kPathSeparator != '/') {
    std::replace(text.begin(), text.end(),
                 static_cast<char>(platform::kPathSeparator), '/');
  }
  return text;
}

// The catalog's key of a folder given by `base`: the path of the physical
// folder, links resolved, ending in a separator, as bytes (UTF-8 on
// Windows). A folder reached by another path (a link to it, a link to the
// walked root, a share mounted elsewhere by a link) keeps its rows. Where
// the path cannot be resolved, the absolute path stands.
std::string CatalogKey(const NativeString& base) {
  const std::filesystem::path path(base);
  std::error_code failed;
  std::filesystem::path resolved =
      std::filesystem::weakly_canonical(path, failed);
  if (failed) {
    std::error_code ignored;
    resolved = std::filesystem::absolute(path, ignored).lexically_normal();
  }
  NativeString absolute = resolved.native();
  if (absolute.empty() || absolute.back() != platform::kPathSeparator) {
    absolute += platform::kPathSeparator;
  }
  return platform::NativeToUtf8(absolute);
}

// Threads that read folder listings ahead of the walk: enough to hide a
// share's latency, few beside the inspecting ones.
unsigned PrefetchThreads(unsigned jobs) {
  return jobs <= 1 ? 0 : std::max(1U, jobs / 4);
}

class Scan {
 public:
  Scan(const Options& options, Console& console, DirectoryLister& lister,
       Report& report, std::ostream& out, catalog::Catalog* catalog)
      : options_(options),
        catalog_(catalog),
        lister_(lister),
        console_(console),
        report_(report),
        out_(out),
        progress_(console.err, console.errIsTerminal && !options.quiet,
                  console.columns),
        prefetcher_(lister, PrefetchThreads(options.jobs), !options.noRecurse),
        reporter_(prefetcher_,
                  [this](const NativeString& base, const std::string& why) {
                    NotListed(base, why);
                  }),
        events_(
            reporter_,
            [this](const NativeString& base, bool linked) {
              Enter(base, linked);
            },
            [this] { Leave(); }),
        tracker_(events_),
        inspector_(
            options.jobs, [this](FileResult& r) { Record(r); },
            Depth{options.deep, options.audio}) {
    if (catalog != nullptr) reconciler_.emplace(*catalog);
    if (!console.outIsTerminal || !options.output.empty()) paced_.emplace(out);
    if (!options.labels.empty()) {
      labels_.emplace(platform::Utf8ToNative(options.labels));
    }
  }

  void Path(const std::string& utf8) {
    if (Stopped()) return;
    const std::filesystem::path path(platform::Utf8ToNative(utf8));
    std::error_code ignored;
    if (!std::filesystem::is_directory(path, ignored)) {
      if (!options_.shard.Takes(ShardText(path.native()))) return;
      FileToInspect file;
      file.path = path.native();
      file.nameAt = file.path.size() - path.filename().native().size();
      if (catalog_ != nullptr && path.has_filename()) {
        std::filesystem::path folder = path.parent_path();
        if (folder.empty()) folder = ".";
        file.folderKey = OperandFolderKey(folder.native());
        LookUp(file,
               catalog_->LoadFile(*file.folderKey, PathText(path.filename())));
      }
      inspector_.Submit(std::move(file));
      return;
    }
    if (options_.jobs > 1 && catalog_ == nullptr) {
      WalkInParallel(path.native());
      return;
    }
    rootPending_ = true;
    WalkFolder(
        path, ".WAV", !options_.noRecurse,
        [this](const NativeString& base, const NativeString& name) {
          OpenFolder& folder = open_.back();
          if (!folder.taken) return;
          if (progress_.Enabled()) folder_ = folder.text;
          FileToInspect item;
          item.path.reserve(base.size() + name.size());
          item.path.append(base).append(name);
          item.nameAt = base.size();
          item.folder = tracker_.InnermostFolder();
          if (reconciler_) {
            item.folderKey = folder.key;
            std::shared_ptr<const catalog::Entry> stored =
                reconciler_->Take(platform::NativeToUtf8(name));
            if (stored) ++heldFound_;
            LookUp(item, std::move(stored));
          }
          inspector_.Submit(std::move(item));
        },
        [this](bool& stop) { stop = Stopped(); }, tracker_);
    if (catalog_ != nullptr && options_.reportMissing && !options_.noRecurse &&
        !rootPending_ && !Stopped()) {
      ReportVanishedFolders();
    }
    SettleGone(utf8);
  }

  // Walks a folder with threads that each take whole folders; without a
  // catalog, whose reading of the walk is made folder by folder in order.
  void WalkInParallel(const NativeString& root) {
    // What was submitted before comes out before the folder's files.
    inspector_.Finish();
    const NativeString rootBase = WithTrailingSeparator(root);
    FolderWalkCalls calls;
    calls.enter = [this](const NativeString& base) {
      if (progress_.Enabled()) {
        folder_ = PathText(std::filesystem::path(base).parent_path());
      }
    };
    calls.notListed = [this](const NativeString& base, const std::string& why) {
      NotListed(base, why);
    };
    calls.emit = [this](FileResult& result) { Record(result); };
    calls.stopped = [this] { return Stopped(); };
    if (!options_.shard.Whole()) {
      calls.takes = [this, &rootBase](const NativeString& base) {
        return options_.shard.Takes(ShardText(base.substr(rootBase.size())));
      };
    }
    WalkFolderInParallel(root, !options_.noRecurse, options_.jobs,
                         Depth{options_.deep, options_.audio}, lister_, calls);
  }

  const Tally& Finish() {
    inspector_.Finish();
    paced_.reset();
    if (catalog_ != nullptr) catalog_->Close();
    progress_.Clear();
    return tally_;
  }
  [[nodiscard]] const CatalogTally& CatalogCounts() const {
    return catalogTally_;
  }
  // Files found gone were kept in the catalog as too many to be believed.
  [[nodiscard]] bool MissingWithheld() const { return missingWithheld_; }
  [[nodiscard]] bool LabelsFailed() const { return labelsFailed_; }

  [[nodiscard]] bool Interrupted() const {
    return console_.interrupted != nullptr && console_.interrupted->load();
  }
  // The report could not be written: nothing more is inspected.
  [[nodiscard]] bool WriteFailed() const { return writeFailed_; }
  [[nodiscard]] double Elapsed() const { return progress_.Elapsed(); }
  [[nodiscard]] const DeepTally& Deep() const { return deep_; }

 private:
  [[nodiscard]] bool Stopped() const {
    return Interrupted() || writeFailed_ || (paced_ && paced_->Failed());
  }

  // A folder the walk has open, with what the scan needs of it.
  struct OpenFolder {
    NativeString base;                       // as walked, ending in a separator
    std::string text;                        // as progress shows it
    bool taken = true;                       // the shard takes its files
    std::shared_ptr<const std::string> key;  // with a catalog
  };

  // The walk enters a folder. Its catalog key is its parent's key and its
  // name, or, for the walked root and a folder reached through a link, the
  // path the links lead to: the walk enters each physical folder once,
  // under the first path that reaches it, and its rows must not depend on
  // which path that was.
  void Enter(const NativeString& base, bool linked) {
    if (rootPending_) {
      rootBase_ = base;
      rootKey_ = catalog_ != nullptr ? CatalogKey(base) : std::string();
      rootPending_ = false;
    }
    OpenFolder folder;
    folder.base = base;
    if (progress_.Enabled()) {
      folder.text = PathText(std::filesystem::path(base).parent_path());
    }
    const NativeString relative = base.substr(rootBase_.size());
    folder.taken = options_.shard.Takes(ShardText(relative));
    if (reconciler_) {
      std::string key;
      if (open_.empty()) {
        key = rootKey_;
      } else if (linked) {
        key = CatalogKey(base);
      } else {
        const OpenFolder& parent = open_.back();
        key = *parent.key +
              platform::NativeToUtf8(base.substr(parent.base.size()));
      }
      folder.key = std::make_shared<const std::string>(std::move(key));
      reconciler_->Enter(*folder.key, folder.taken);
    }
    open_.push_back(std::move(folder));
  }

  // The key of the folder of a file named as an operand; resolved once for
  // all the files named in one folder, as a list from find gives them.
  std::shared_ptr<const std::string> OperandFolderKey(
      const NativeString& folder) {
    std::shared_ptr<const std::string>& key = operandFolderKeys_[folder];
    if (!key) key = std::make_shared<const std::string>(CatalogKey(folder));
    return key;
  }

  // Whatever the catalog still holds of a folder the walk leaves, once it
  // was listed to the end, is no longer there.
  void Leave() {
    OpenFolder folder = std::move(open_.back());
    open_.pop_back();
    if (!reconciler_) return;
    const bool collectGone = options_.reportMissing && !Stopped();
    for (const std::string& name : reconciler_->Leave(collectGone)) {
      gone_.push_back(folder.base + platform::Utf8ToNative(name));
    }
  }

  // What the catalog held under a walked root that the walk did not find is
  // reported missing and marked gone (its row kept), unless so much of it is
  // gone that the folder is more likely unmounted, emptied or moved than its
  // files deleted: nothing of it found, or more than a tenth of it (and more
  // than a few files) gone. Then the rows stay, the user is told, and the run
  // ends with status 2, unless --accept-missing says the files are gone.
  void SettleGone(const std::string& root) {
    if (!reconciler_) return;
    constexpr std::uint64_t kFewFiles = 10;
    const std::uint64_t gone = gone_.size();
    const std::uint64_t held = heldFound_ + gone;
    const bool suspicious =
        gone > 0 && !options_.acceptMissing &&
        (heldFound_ == 0 || (gone * 10 > held && gone > kFewFiles));
    if (Stopped() || suspicious) {
      reconciler_->ForgetGone();
      if (suspicious && !Stopped()) {
        missingWithheld_ = true;
        Warn(std::to_string(gone) + " of the " + std::to_string(held) +
             " files the catalog holds under " + root + " are gone" +
             (heldFound_ == 0 ? ", and none of them was found" : "") +
             ": the folder may be unmounted, emptied or moved, so they are "
             "neither reported nor marked missing in the catalog; if they "
             "are really gone, run again with --accept-missing");
      }
    } else {
      for (const NativeString& path : gone_) ReportMissing(path);
      reconciler_->MarkGone(UnixNow());
    }
    gone_.clear();
    heldFound_ = 0;
  }

  // Folders the catalog holds under the walked root that the walk did not
  // come to: gone, unless they lie in a folder that could not be listed.
  void ReportVanishedFolders() {
    const auto wanted = [this](std::string_view relativeKey) {
      return options_.shard.Takes(
          ShardText(platform::Utf8ToNative(relativeKey)));
    };
    for (const auto& folder : reconciler_->VanishedUnder(rootKey_, wanted)) {
      const NativeString base =
          rootBase_ +
          platform::Utf8ToNative(folder.key.substr(rootKey_.size()));
      for (const std::string& name : folder.names) {
        gone_.push_back(base + platform::Utf8ToNative(name));
      }
    }
  }

  void ReportMissing(const NativeString& path) {
    if (writeFailed_) return;
    ++catalogTally_.missing;
    if (console_.outIsTerminal && options_.output.empty()) progress_.Clear();
    WriteRow([&] { report_.Missing(std::filesystem::path(path)); });
  }

  // Writes a row with `write`: to a terminal at once, to a pipe or a file
  // as PacedFlush paces it.
  template <typename Write>
  void WriteRow(const Write& write) {
    if (paced_) {
      const auto lock = paced_->Writing();
      write();
      paced_->Wrote();
      if (!out_) writeFailed_ = true;
      return;
    }
    write();
    out_.flush();
    if (!out_) writeFailed_ = true;
  }

  void LookUp(FileToInspect& file,
              std::shared_ptr<const catalog::Entry> stored) {
    file.catalog = true;
    file.recheck = options_.recheck ||
                   (stored && stored->lastInspected < options_.recheckBefore);
    file.stored = std::move(stored);
  }

  // Whether the file fails the scan, judged as `previous` can be: by its
  // deep findings only when those were stored too.
  [[nodiscard]] bool Fails(const Verdict& verdict, bool byFindings) const {
    return verdict.status == Status::kDamaged ||
           (byFindings && FindingsFail(verdict.findings, options_.strict));
  }

  // Notes a new reading in the catalog with the event it makes, and
  // whether it turned a passing file into a failing one.
  void Catalogue(FileResult& result) {
    if (result.visit.cached) {
      ++catalogTally_.cached;
      RefreshServedRow(result);
      return;
    }
    if (!result.visit.stat || !result.visit.folderKey) return;
    const std::int64_t now = UnixNow();
    const catalog::Entry* previous = result.visit.previous.get();
    if (previous != nullptr &&
        catalog::AudioChangedUnseen(*previous, result.verdict,
                                    *result.visit.stat)) {
      AddAudioChanged(*previous, result.verdict);
    }
    std::optional<Verdict> kept =
        catalog::VerdictToStore(previous, result.verdict, *result.visit.stat);
    if (kept && !result.verdict.audio) {
      // Read without the audio, unchanged: what reading the audio found
      // before still stands, in the report as in the catalog.
      result.verdict = std::move(*kept);
      kept.reset();
    }
    bool failedBefore = false;
    bool failsNow = Fails(result.verdict, result.verdict.deep);
    if (previous != nullptr) {
      const bool byFindings = previous->verdict.deep && result.verdict.deep;
      failedBefore = Fails(previous->verdict, byFindings);
      failsNow = Fails(result.verdict, byFindings);
      if (previous->verdict.status == Status::kOk && !failedBefore &&
          failsNow) {
        result.visit.newlyDamaged = true;
        ++catalogTally_.newlyDamaged;
      }
    }
    const catalog::Event event = catalog::EventOf(
        previous, result.verdict, *result.visit.stat, failedBefore, failsNow);
    const bool changed =
        event != catalog::Event::kVerified && event != catalog::Event::kNone;
    catalog_->Store(*result.visit.folderKey,
                    platform::NativeToUtf8(result.Name()),
                    kept ? *kept : result.verdict, *result.visit.stat,
                    previous != nullptr ? previous->firstSeen : now,
                    changed ? now : previous->lastChanged, now, event);
  }

  // The finding of audio that changed unseen, at the start of the audio.
  static void AddAudioChanged(const catalog::Entry& previous,
                              Verdict& verdict) {
    Finding finding;
    finding.id = FindingId::kAudioChanged;
    finding.severity = KindOf(finding.id).severity;
    finding.offset = verdict.dataPosition;
    finding.message = "the audio's checksum was " +
                      previous.verdict.audio->xxh3 +
                      " when last read, and is " + verdict.audio->xxh3 +
                      " now, while the file's size and time of writing are "
                      "the same";
    finding.bytes = verdict.audio->bytes;
    const auto at = std::find_if(
        verdict.findings.begin(), verdict.findings.end(),
        [&](const Finding& f) { return f.offset > finding.offset; });
    verdict.findings.insert(at, std::move(finding));
  }

  // A file served from the catalog whose row needs a word more: one that
  // went missing and is back as it was (a came-back event), or one stored
  // before change times or file system ids were kept, which learns them
  // now, so that a later change of permissions, a rewrite with the
  // modification time set back, or a remount is seen for what it is. The
  // verdict and its dates stay as they were.
  void RefreshServedRow(const FileResult& result) {
    const catalog::Entry* previous = result.visit.previous.get();
    if (previous == nullptr || !result.visit.stat || !result.visit.folderKey) {
      return;
    }
    const bool cameBack = previous->missingSince != 0;
    const bool learnsChangeTime =
        previous->stat.changedNs == 0 && result.visit.stat->changedNs != 0;
    const bool learnsFileSystem =
        previous->stat.volume != result.visit.stat->volume;
    if (!cameBack && !learnsChangeTime && !learnsFileSystem) return;
    catalog_->Store(
        *result.visit.folderKey, platform::NativeToUtf8(result.Name()),
        previous->verdict, *result.visit.stat, previous->firstSeen,
        cameBack ? UnixNow() : previous->lastChanged, previous->lastInspected,
        cameBack ? catalog::Event::kCameBack : catalog::Event::kNone);
  }

  // A label file for a recording with damage inside its audio; one that
  // cannot be written is reported and makes the status 2.
  void Label(const FileResult& result) {
    try {
      labels_->Write(std::filesystem::path(result.path),
                     result.verdict.findings);
    } catch (const std::exception& e) {
      Warn(std::string("cannot write labels: ") + e.what());
      labelsFailed_ = true;
    }
  }

  // A folder that could not be listed: counted and told; with a catalog,
  // what it holds under the folder is not taken as gone.
  void NotListed(const NativeString& base, const std::string& why) {
    ++tally_.unlistedFolders;
    if (reconciler_) reconciler_->NotListed(CatalogKey(base));
    Warn("cannot list " + FolderText(base) + ": " + why);
  }

  void Warn(const std::string& message) {
    // The rows before it first, for a reader of both streams in one.
    if (paced_) {
      const auto lock = paced_->Writing();
      out_.flush();
    }
    progress_.Clear();
    console_.err << "brevolt-scan: " << message << '\n';
  }

  void Record(FileResult& result) {
    if (paced_ && paced_->Failed()) writeFailed_ = true;
    if (writeFailed_) return;
    if (NamedFileGone(result)) return;
    if (catalog_ != nullptr) Catalogue(result);
    if (labels_) Label(result);
    ++tally_.checked;
    if (result.verdict.status == Status::kDamaged) ++tally_.damaged;
    if (result.verdict.status == Status::kError) {
      ++tally_.unreadable;
      if (options_.format == Format::kList) Warn(result.verdict.reason);
    }
    CountFindings(result);
    if (result.verdict.status != Status::kOk || options_.all ||
        FindingsNeedAttention(result.verdict.findings)) {
      if (console_.outIsTerminal && options_.output.empty()) progress_.Clear();
      WriteRow([&] { report_.Row(result); });
      if (writeFailed_) return;
    }
    progress_.Update(tally_, folder_);
  }

  // A file named on the command line that the catalog holds and that is no
  // longer there is, with --report-missing, reported missing and marked
  // gone, as a file gone from a walked folder is.
  bool NamedFileGone(const FileResult& result) {
    constexpr int kNoSuchFile = 1;  // the reader's "File doesn't exist"
    if (!options_.reportMissing || !result.visit.previous ||
        !result.visit.folderKey || result.visit.stat ||
        result.verdict.status != Status::kDamaged ||
        result.verdict.code != kNoSuchFile) {
      return false;
    }
    ReportMissing(result.path);
    catalog_->MarkMissing(*result.visit.folderKey,
                          platform::NativeToUtf8(result.Name()), UnixNow());
    return true;
  }

  void CountFindings(const FileResult& result) {
    if (FindingsFail(result.verdict.findings, options_.strict)) ++deep_.failed;
    std::set<std::string_view> ids;
    for (const Finding& f : result.verdict.findings) ids.insert(f.Name());
    for (const std::string_view id : ids) ++deep_.filesPerId[id];
  }

  const Options& options_;
  catalog::Catalog* catalog_;
  DirectoryLister& lister_;
  // With a catalog: what it says of the walk.
  std::optional<catalog::Reconciler> reconciler_;
  std::map<NativeString, std::shared_ptr<const std::string>> operandFolderKeys_;
  // Of the walked root: the files found gone, and how many the catalog
  // held that were found.
  std::vector<NativeString> gone_;
  std::uint64_t heldFound_ = 0;
  bool missingWithheld_ = false;
  std::optional<LabelWriter> labels_;
  bool labelsFailed_ = false;
  CatalogTally catalogTally_;
  Console& console_;
  Report& report_;
  std::ostream& out_;
  // Rows not written to a terminal are flushed in batches.
  std::optional<PacedFlush> paced_;
  Tally tally_;
  DeepTally deep_;
  Progress progress_;
  std::string folder_;
  // The walk lists through these, outermost last: folders read ahead,
  // failures named, open folders tracked.
  PrefetchingLister prefetcher_;
  ReportingLister reporter_;
  FolderEvents events_;
  FolderTracker tracker_;
  std::vector<OpenFolder> open_;
  // The root being walked: the walk's first folder, and its catalog key.
  bool rootPending_ = false;
  NativeString rootBase_;
  std::string rootKey_;
  bool writeFailed_ = false;
  OrderedInspector inspector_;
};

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

// The files per finding id, in the order of the table of kinds.
void PrintFindingSummary(const DeepTally& deep, std::ostream& err) {
  if (deep.filesPerId.empty()) {
    err << "brevolt-scan: no findings\n";
    return;
  }
  err << "brevolt-scan: files per finding:";
  const char* separator = " ";
  for (const FindingKind& kind : FindingKinds()) {
    const auto found = deep.filesPerId.find(kind.name);
    if (found == deep.filesPerId.end()) continue;
    err << separator << kind.name << ' ' << found->second;
    separator = ", ";
  }
  err << '\n';
}

void PrintCatalogSummary(const CatalogTally& counts, std::ostream& err) {
  err << "brevolt-scan: catalog: " << counts.cached
      << " unchanged files not opened, " << counts.newlyDamaged
      << " newly damaged, " << counts.missing << " missing\n";
}

int ExitStatus(const Tally& tally, const DeepTally& deep) {
  if (tally.unreadable > 0 || tally.unlistedFolders > 0) return kTrouble;
  return tally.damaged > 0 || deep.failed > 0 ? kSomeDamaged : kAllPassed;
}

constexpr const char* kExitStatusHelp =
    "Exit status: 0 every file passed; 1 at least one file is damaged (with "
    "--deep also: has a damaged finding; with --strict: or a nonconforming "
    "one), or with --report-missing is gone; 2 a "
    "usage error, a file or folder that could not be read, or a report that "
    "could not be written (2 wins over 1); 130 stopped by Ctrl-C.\n";

void DefineOptions(CLI::App& app, Options& options) {
  AddPathOperand(app, options.paths, "inspect");
  AddWalkOptions(app, options.filesFrom, options.noRecurse);
  app.add_flag("--all", options.all, "Also report the files that pass");
  app.add_option("-f,--format", options.formatName, FormatNames(true))
      ->option_text("FORMAT");
  app.add_flag("-0,--null", options.nullEnded,
               "List the damaged files' names, each ended by a NUL byte "
               "(for xargs -0)");
  app.add_option("-o,--output", options.output, "Write the report to FILE")
      ->option_text("FILE");
  app.add_option("-j,--jobs", options.jobsText,
                 "Inspect up to N files at the same time, 1 to " +
                     std::to_string(kMaxJobs) + " (default " +
                     std::to_string(kDefaultJobs) +
                     "; with --audio, the "
                     "number of processors)")
      ->option_text("N");
  app.add_flag("-q,--quiet", options.quiet, "No progress line and no summary");
  app.add_flag("--deep", options.deep,
               "Read each file's whole chunk list and report every finding, "
               "graded damaged, nonconforming or note; a damaged finding "
               "fails the file");
  app.add_flag("--audio", options.audio,
               "With --deep (implied), read each file's audio through once: "
               "its checksum, the MD5 a BWF file carries, and damage inside "
               "the samples (lost sectors, foreign bytes, bytes lost or "
               "inserted, blocks written twice)");
  app.add_option("--labels", options.labels,
                 "With --audio, write an Audacity label file for each "
                 "recording with damage inside its audio into DIR (made if "
                 "need be; never a folder being scanned)")
      ->option_text("DIR");
  app.add_flag("--strict", options.strict,
               "With --deep (implied), a nonconforming finding fails the file "
               "too");
  app.add_option("--catalog", options.catalog,
                 "Keep each file's verdict in the SQLite database FILE; a "
                 "later scan does not open a file that has not changed")
      ->option_text("FILE");
  app.add_flag("--recheck", options.recheck,
               "With --catalog, open every file again");
  app.add_option("--recheck-older-than", options.recheckOlderThanText,
                 "With --catalog, open again the files last read longer ago "
                 "than DURATION (a number with s, m, h, d or w: 90d), so that "
                 "runs verify the archive in rotation")
      ->option_text("DURATION");
  app.add_flag("--report-missing", options.reportMissing,
               "With --catalog, list the files it holds that are gone, once, "
               "and mark them gone in it");
  app.add_flag("--accept-missing", options.acceptMissing,
               "With --report-missing, take files as gone even where none or "
               "much of what the catalog holds under a PATH is found (which "
               "is otherwise taken for an unmounted or moved folder)");
  app.add_option("--shard", options.shardText,
                 "Inspect only share K of N (1 <= K <= N), chosen by each "
                 "folder's path: N runs together inspect every file once")
      ->option_text("K/N");
  app.set_version_flag("--version", "brevolt-scan " + GetAppVersion());
  app.footer(kExitStatusHelp);
}

// Checks what the parser leaves as text. Returns the complaint, or empty.
std::string CheckOptions(const CLI::App& app, Options& options) {
  const std::optional<Format> named = FormatNamed(options.formatName);
  if (!named) {
    return "unknown format '" + options.formatName + "': choose " +
           FormatNames();
  }
  options.format = *named;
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
  } else if (options.audio) {
    // Whole files read side by side: more streams than processors only
    // interleave on a disk (64 took twice as long as 2 from a cold cache).
    options.jobs =
        std::clamp(std::thread::hardware_concurrency(), 2U, kMaxJobs);
  }
  if (app.count("--shard") > 0) {
    const std::optional<Shard> shard = Shard::Parse(options.shardText);
    if (!shard) {
      return "--shard wants K/N with 1 <= K <= N <= " +
             std::to_string(Shard::kMaxShards) + ", not '" + options.shardText +
             "'";
    }
    options.shard = *shard;
  }
  if (options.acceptMissing && !options.reportMissing) {
    return "--accept-missing needs --report-missing";
  }
  if (app.count("--recheck-older-than") > 0) {
    const std::optional<std::int64_t> seconds =
        cli::DurationSeconds(options.recheckOlderThanText);
    if (!seconds) {
      return "--recheck-older-than wants a duration such as 90d, 12h or 30m "
             "(s, m, h, d, w), not '" +
             options.recheckOlderThanText + "'";
    }
    options.recheckBefore = UnixNow() - *seconds;
  }
  if (!options.labels.empty() && !options.audio) {
    return "--labels needs --audio";
  }
  if (options.catalog.empty()) {
    for (const char* option :
         {"--recheck", "--recheck-older-than", "--report-missing"}) {
      if (app.count(option) > 0)
        return std::string(option) + " needs --catalog";
    }
  }
  return {};
}

bool HasWavExtension(const std::filesystem::path& path) {
  return UpperAscii(platform::ExtensionOf(path)) == ".WAV";
}

// The report must never overwrite what it reports on: an output that is one
// of the files named, or a .wav file inside a folder that will be walked,
// is refused before anything is created; with `anyName` (the catalog, which
// is written all through the scan) any file inside such a folder. Files are
// compared by identity (device and inode, volume and file index), not by name.
std::string CheckOutputIsNoInput(const Options& options,
                                 const std::string& name,
                                 const std::string& refusal,
                                 bool anyName = false) {
  DirectoryLister& lister = RealDirectoryLister();
  const std::filesystem::path output(platform::Utf8ToNative(name));
  const std::optional<FolderId> outputId = lister.Identify(output.native());
  std::set<FolderId> walked;
  for (const std::string& operand : options.paths) {
    const std::filesystem::path path(platform::Utf8ToNative(operand));
    const std::optional<FolderId> id = lister.Identify(path.native());
    if (!id) continue;
    if (outputId && *id == *outputId) {
      return refusal + ": it is one of the files being scanned";
    }
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) walked.insert(*id);
  }
  if (walked.empty() || (!anyName && !HasWavExtension(output))) return {};
  // Made absolute and free of "..", so that climbing from it passes only
  // through the folders it lies in.
  std::error_code ignored;
  std::filesystem::path folder =
      std::filesystem::weakly_canonical(
          std::filesystem::absolute(output, ignored), ignored)
          .parent_path();
  while (true) {
    const std::optional<FolderId> id = lister.Identify(folder.native());
    if (id && walked.count(*id) > 0) {
      return refusal + ": it lies in a folder being scanned";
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
  return RunScan(args, console, RealDirectoryLister());
}

int RunScan(const std::vector<std::string>& args, Console& console,
            DirectoryLister& lister) {
  CLI::App app(
      "Finds structurally damaged WAV files: walks each folder for .wav files "
      "and checks their RIFF/RF64 chunk structure without reading the audio.",
      kProgram);
  Options options;
  DefineOptions(app, options);
  if (const std::optional<int> ended = ParseArguments(app, args, console)) {
    return *ended;
  }
  if (const std::string complaint = CheckOptions(app, options);
      !complaint.empty()) {
    return UsageError(kProgram, complaint, console);
  }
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

  // The label files go into a folder of their own, never one being scanned:
  // a scan writes nothing where it reads.
  if (!options.labels.empty()) {
    // A name inside the folder, so that the climb starts at the folder.
    if (const std::string clash = CheckOutputIsNoInput(
            options, options.labels + "/labels.txt",
            "will not write labels into " + options.labels, true);
        !clash.empty()) {
      console.err << "brevolt-scan: " << clash << '\n';
      return kTrouble;
    }
  }

  // The catalog is taken before anything is created or scanned, so that a
  // catalog that cannot be used ends the run with nothing done.
  std::unique_ptr<catalog::Catalog> catalog;
  if (!options.catalog.empty()) {
    std::string clash = CheckOutputIsNoInput(
        options, options.catalog,
        "will not keep the catalog in " + options.catalog, true);
    if (clash.empty() && options.catalog == options.output) {
      clash = "--catalog and -o name the same file";
    }
    if (!clash.empty()) {
      console.err << "brevolt-scan: " << clash << '\n';
      return kTrouble;
    }
    try {
      catalog = catalog::Catalog::Open(platform::Utf8ToNative(options.catalog));
    } catch (const catalog::CatalogError& e) {
      console.err << "brevolt-scan: catalog " << e.what() << '\n';
      return kTrouble;
    }
    catalog->BeginScan(
        {UnixNow(), platform::HostName(), GetAppVersion(), args});
  }

  std::unique_ptr<OutputFile> file;
  std::unique_ptr<std::ostream> fileStream;
  std::ostream* out = &console.out;
  std::string outName = "standard output";
  if (!options.output.empty()) {
    if (const std::string clash = CheckOutputIsNoInput(
            options, options.output,
            "will not write the report to " + options.output);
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

  if (!options.labels.empty()) {
    std::error_code failed;
    std::filesystem::create_directories(platform::Utf8ToNative(options.labels),
                                        failed);
    if (failed) {
      console.err << "brevolt-scan: cannot make " << options.labels << ": "
                  << failed.message() << '\n';
      return kTrouble;
    }
  }
  if (options.strict || options.audio) options.deep = true;
  if (options.audio) {
    // A file whose MD5 chunk cannot be checked reads "unchecked"; why, once.
    try {
      const platform::Md5 probe;
    } catch (const std::exception& e) {
      console.err << "brevolt-scan: MD5 chunks will not be checked: "
                  << e.what() << '\n';
    }
  }
  const auto report = MakeReport(options.format, *out, options.nullEnded,
                                 options.deep, catalog != nullptr);
  Scan scan(options, console, lister, *report, *out, catalog.get());
  for (const std::string& path : options.paths) scan.Path(path);
  const Tally& tally = scan.Finish();
  // The catalog's record of this scan ends with its status, whatever ends it.
  const auto ended = [&](int status) {
    if (catalog) {
      const CatalogTally& counts = scan.CatalogCounts();
      catalog->EndScan({UnixNow(), tally.checked, tally.damaged,
                        tally.unreadable, counts.cached, counts.newlyDamaged,
                        counts.missing, status});
    }
    return status;
  };
  out->flush();
  if (scan.WriteFailed() || !*out) {
    // A reader that went away (a pipe into head) is a quiet end.
    if (!BrokenPipe(*out)) {
      console.err << "brevolt-scan: cannot write " << outName << ": "
                  << WriteFailureReason(*out) << '\n';
    }
    return ended(kTrouble);
  }
  if (!options.quiet) {
    PrintSummary(tally, scan.Elapsed(), console.err);
    if (options.deep) PrintFindingSummary(scan.Deep(), console.err);
    if (catalog) PrintCatalogSummary(scan.CatalogCounts(), console.err);
  }
  bool catalogTrouble = false;
  if (catalog) {
    if (const std::uint64_t damaged = catalog->DamagedRows(); damaged > 0) {
      console.err << "brevolt-scan: catalog " << options.catalog << ": "
                  << damaged
                  << " rows did not read back intact; their files were read "
                     "again\n";
    }
    if (const std::string trouble = catalog->Trouble(); !trouble.empty()) {
      console.err << "brevolt-scan: catalog " << options.catalog << ": "
                  << trouble << '\n';
      catalogTrouble = true;
    }
  }
  int status = ExitStatus(tally, scan.Deep());
  // A file gone from an archive is a loss, as a damaged one is.
  if (status == kAllPassed && scan.CatalogCounts().missing > 0) {
    status = kSomeDamaged;
  }
  if (catalogTrouble || scan.MissingWithheld() || scan.LabelsFailed()) {
    status = kTrouble;
  }
  if (scan.Interrupted()) status = kInterrupted;
  return ended(status);
}

}  // namespace brevolt::scan
