// Inspection of one file, and of many files on worker threads with
// the outcomes handed back in the order the files were submitted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brevolt/directory_lister.h"
#include "brevolt/verdict.h"
#include "catalog/catalog.h"
#include "platform/file_stat.h"

namespace brevolt::scan {

// One file's outcome in a scan: its path, its verdict and, with a catalog,
// its passage through it.
struct FileResult {
  NativeString path;
  std::size_t nameAt = 0;  // where the file's name begins in `path`
  Verdict verdict;

  [[nodiscard]] NativeString Name() const { return path.substr(nameAt); }

  // With a catalog: the file's passage through it.
  catalog::Visit visit;
};

// A file to inspect: its path and, when a walk found it, the open folder
// it lies in, so that opening it resolves only its name. Plain strings: a
// path object's parse and allocations cost a warm scan more than reading
// the file's headers.
struct FileToInspect {
  NativeString path;
  std::size_t nameAt = 0;  // where the file's name begins in `path`
  std::shared_ptr<FolderHandle> folder;
  // With a catalog: the file is examined first, and when it stands as
  // `stored` says, the stored verdict is reported instead of opening it
  // (unless `recheck`).
  bool catalog = false;
  bool recheck = false;
  std::shared_ptr<const catalog::Entry> stored;
  // The catalog's key of the folder the file lies in.
  std::shared_ptr<const std::string> folderKey;
};

// How far a file is read: the fixed reader alone, the deep inspection beside
// it, and the audio read through.
struct Depth {
  bool deep = false;
  bool audio = false;
};

// An inspection slower than this waited for the device: then every job may
// run. Quicker ones are served from the cache, where more threads than
// cores only get in each other's way.
inline constexpr std::int64_t kSlowInspectionNs = 50'000;

// The moving average of one file's inspection, by which both ways of
// sharing a scan's files judge their pace; 0 until one is known. Threads add
// to it without a lock: an update lost only delays a change of pace.
class InspectionPace {
 public:
  void Add(std::int64_t tookNs) {
    const std::int64_t average = ns_.load(std::memory_order_relaxed);
    ns_.store(average == 0 ? tookNs : average + (tookNs - average) / 8,
              std::memory_order_relaxed);
  }
  [[nodiscard]] std::int64_t Ns() const {
    return ns_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<std::int64_t> ns_{0};
};

// Runs the reader on one file, and the deep inspection beside it as `depth`
// says; never throws for a file's own trouble.
FileResult Inspect(FileToInspect file, Depth depth = {});
// Inspect into `result`, a FileResult as made by default: where results are
// kept in place, this spares moving one.
void InspectInto(FileToInspect file, Depth depth, FileResult& result);

// Inspects submitted files on `jobs` threads (inline when jobs is 1) and
// passes each result to `emit`, on the submitting thread, in submission
// order. While inspections are quick (a warm cache) files change hands in
// runs, so that locks and wake-ups cost little per file; while they wait on
// the device they go one by one, so that every worker has one. At most a
// fixed window of files is in flight, so memory does not grow with the
// number of files. What the submitter allocated for a file (its path, what
// the catalog held of it) travels into its result and is freed by the
// submitter: memory freed by another thread than the one that made it costs
// the allocator locks that two cores then queue on.
class OrderedInspector {
 public:
  // May add to the result what only the submitter knows before it is used.
  using Emit = std::function<void(FileResult&)>;

  OrderedInspector(unsigned jobs, Emit emit, Depth depth = {});
  OrderedInspector(const OrderedInspector&) = delete;
  OrderedInspector& operator=(const OrderedInspector&) = delete;
  ~OrderedInspector();

  void Submit(FileToInspect file);
  // Hands the files submitted so far to the workers, as the submitter is
  // about to wait for something else (a folder listing).
  void Flush();
  // Waits for every submitted file and emits the rest.
  void Finish();

 private:
  // A submitted file, then its result, written in place by whoever
  // inspects it: a result is moved once, where it is made.
  struct Slot {
    FileToInspect file;
    FileResult result;
    bool done = false;  // under mutex_
  };

  // Files handed over or taken at once while inspections are quick: enough
  // that the hand-over costs little per file, and the window holds
  // kRunsInFlight of them, so that the submitter seldom waits for a worker.
  static constexpr std::size_t kRun = 256;
  static constexpr std::size_t kRunsInFlight = 16;
  // Files in flight while inspections wait on the device (beside four a
  // job): few, as the files in flight are still inspected and reported
  // after Ctrl-C or a closed output.
  static constexpr std::size_t kSlowWindow = 128;
  // The first files of a scan, while their inspections are quicker than
  // this, are inspected by the submitter itself, in order: a small scan on
  // a warm cache ends before threads would pay for their start.
  static constexpr std::int64_t kInlineInspectionNs = 20'000;
  static constexpr std::uint64_t kInlineFiles = 1'024;
  // Files inspected inline between two looks at whether that still holds.
  static constexpr int kInlineRun = 256;

  [[nodiscard]] bool Quick() const {
    const std::int64_t average = pace_.Ns();
    return average > 0 && average <= kSlowInspectionNs;
  }
  // How many workers may inspect at once.
  [[nodiscard]] unsigned ActiveLimit() const;

  // Inspects on the submitting thread, once nothing is in flight.
  void InspectInline(FileToInspect file);
  // Also before any inspection was timed: the first one is timed here.
  [[nodiscard]] bool Inline() const {
    return submitted_ <= kInlineFiles && pace_.Ns() <= kInlineInspectionNs;
  }

  void Work();
  // Takes the oldest files no one has taken and inspects them, unlocked.
  void InspectNext(std::unique_lock<std::mutex>& lock);
  // Emits the finished results at the front; waits for one when `block`.
  void Drain(bool block);

  Emit emit_;
  unsigned jobs_;
  Depth depth_;
  std::size_t quickWindow_;  // files in flight at most while quick
  std::size_t slowWindow_;   // and while inspections wait on the device
  std::vector<FileToInspect> pending_;  // submitted, not yet handed over
  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable resultReady_;
  std::deque<Slot> slots_;  // slots_[0] has sequence number first_
  std::uint64_t first_ = 0;
  std::uint64_t nextToTake_ = 0;
  bool closing_ = false;
  unsigned idleWorkers_ = 0;
  unsigned busyWorkers_ = 0;
  unsigned coreLimit_ = 1;
  InspectionPace pace_;
  bool awaitingFront_ = false;
  int inlineLeft_ = 0;  // files still to inspect inline before looking again
  std::uint64_t submitted_ = 0;
  // Started as they are needed: on a warm cache as many as there are
  // cores, so a small scan does not pay for threads it never uses.
  std::vector<std::thread> workers_;
};

}  // namespace brevolt::scan
