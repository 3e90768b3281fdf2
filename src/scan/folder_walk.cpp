#include "scan/folder_walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "brevolt/folder_walker.h"
#include "platform/paths.h"

namespace brevolt::scan {
namespace {

// Entries read from a listing at once: a folder of many files is reported
// in parts, and its later parts are listed while the first are inspected.
constexpr std::size_t kPartEntries = 256;
// Entries listed and not yet reported, at most: what bounds memory. A
// listing goes on once fewer are, so more may be listed for a moment.
constexpr std::size_t kEntriesInFlight = 8192;
// Parts listed and not yet reported, at most: each may hold its folder open
// (a descriptor on POSIX) until its files are inspected.
constexpr std::size_t kPartsInFlight = 256;
// Entries read at most for one part, kept or not: a folder of many names
// the walk passes over is read in pieces, between which a stop is seen.
constexpr std::size_t kPartReads = 4096;
// The files the calling thread inspects alone before it starts workers,
// while inspections are quick: a small walk ends before a thread would pay
// for its start (a new thread may wait beside the one that started it for
// a millisecond or two before the system moves it to an idle core).
constexpr std::uint64_t kAloneFiles = 1024;
// A listing slower than this waited for the device.
constexpr std::int64_t kSlowListingNs = 1'000'000;
// Files of a run inspected before it is judged quick or slow.
constexpr std::size_t kFilesJudged = 4;

// A place in walk order: for each level, twice the index of an entry in its
// folder's listing, plus one for the entry itself (its file, or the folder
// it walks into); even for the listing of the part that starts there. Keys
// compare as walk order does.
using Key = std::vector<std::uint32_t>;

Key KeyOf(const Key& folder, std::size_t index, bool entry) {
  Key key = folder;
  key.push_back(static_cast<std::uint32_t>(2 * index + (entry ? 1 : 0)));
  return key;
}

struct Folder;

struct Entry {
  std::size_t index = 0;           // in the folder's listing
  std::unique_ptr<Folder> folder;  // a folder to walk into, or
  FileToInspect file;              // a file to inspect,
  FileResult result;               // and once done (under the mutex), its
  bool done = false;               // result
};

// Entries read from a folder's listing at once.
struct Part {
  std::vector<Entry> entries;
};

struct Folder {
  Key key;
  NativeString base;  // with its trailing separator
  bool taken = true;  // its files are inspected
  // Set by the thread that opens it, read under the mutex once `opened`.
  bool opened = false;
  std::optional<FolderId> id;
  bool metBefore = false;  // another path had reached it when it was opened
  bool failed = false;
  std::string whyNot;
  // Used only by the thread listing its next part.
  std::unique_ptr<DirectorySearch> search;
  std::shared_ptr<FolderHandle> handle;
  std::size_t listed = 0;  // entries read so far
  // Under the mutex: no part is left to list; the parts listed and not yet
  // reported (only their listing thread and the reporting one touch their
  // entries).
  bool exhausted = false;
  std::deque<Part> parts;
  // Opened by the reporting thread although another path reached it
  // first: that path comes later in walk order.
  bool openAnyway = false;
};

enum class Kind { kList, kInspect };

struct Work {
  Kind kind = Kind::kList;
  Folder* folder = nullptr;
  Part* part = nullptr;          // kInspect: the part, and its entries
  std::size_t from = 0, to = 0;  // [from, to) to inspect
};

class ParallelWalk {
 public:
  ParallelWalk(bool descend, unsigned jobs, Depth depth,
               DirectoryLister& lister, const FolderWalkCalls& calls)
      : descend_(descend),
        jobs_(std::max(1U, jobs)),
        cores_(std::max(1U, std::thread::hardware_concurrency())),
        depth_(depth),
        lister_(lister),
        calls_(calls),
        extension_(platform::Utf8ToNative(".WAV")) {}
  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  ~ParallelWalk() { JoinWorkers(); }

  void Run(const NativeString& root) {
    top_.base = WithTrailingSeparator(root);
    {
      const std::lock_guard lock(mutex_);
      // This thread lists it; workers start when it has given them work,
      // so that none starts to wait: a thread woken is put beside the one
      // that woke it, and may wait there while another core idles.
      Queue(KeyOf(top_.key, 0, false), Work{Kind::kList, &top_});
    }
    Report(top_);
    JoinWorkers();
  }

 private:
  [[nodiscard]] bool Quick() const { return pace_.Ns() <= kSlowInspectionNs; }
  // Threads that may work at once beside the reporting one, which works
  // too: one a core while quick, the jobs in all while waiting on the
  // device.
  [[nodiscard]] unsigned ActiveLimit() const {
    const unsigned besides = std::max(1U, jobs_ - 1);
    return Quick() ? std::min(besides, std::max(1U, cores_ - 1)) : besides;
  }

  // Under the mutex.
  void Queue(Key key, Work work) {
    auto& queue = work.kind == Kind::kList ? lists_ : inspections_;
    queue.emplace(std::move(key), work);
  }
  // Stopped or done: the workers finish what they hold and end. None is
  // started once closing; those started are taken under the lock.
  void JoinWorkers() {
    std::vector<std::thread> workers;
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      workers.swap(workers_);
    }
    workAvailable_.notify_all();
    for (std::thread& worker : workers) worker.join();
  }

  // Starts workers, up to the limit, for work no idle one can take.
  void StartWorkers() {
    if (closing_ || stop_.load(std::memory_order_relaxed) || jobs_ == 1) {
      return;
    }
    if (inspected_ < kAloneFiles && Quick()) return;
    const std::size_t queued = lists_.size() + inspections_.size();
    while (workers_.size() < ActiveLimit() && idle_ < queued) {
      workers_.emplace_back([this] { Serve(); });
      ++idle_;
    }
  }

  // The earliest work in walk order a thread may take: a listing only while
  // few listed entries wait to be reported, or the listing of `awaited`,
  // the folder the reporting thread waits for.
  std::optional<Work> Take(const Folder* awaited) {
    const bool roomy =
        entriesInFlight_ < kEntriesInFlight && partsInFlight_ < kPartsInFlight;
    if (!roomy && awaited != nullptr) {
      const auto found = std::find_if(
          lists_.begin(), lists_.end(),
          [&](const auto& queued) { return queued.second.folder == awaited; });
      if (found != lists_.end() &&
          (inspections_.empty() ||
           found->first < inspections_.begin()->first)) {
        const Work work = found->second;
        lists_.erase(found);
        return work;
      }
    }
    const bool listing = !lists_.empty() && roomy;
    const bool inspecting = !inspections_.empty();
    if (!listing && !inspecting) return std::nullopt;
    const bool list =
        listing &&
        (!inspecting || lists_.begin()->first < inspections_.begin()->first);
    auto& queue = list ? lists_ : inspections_;
    const Work work = queue.begin()->second;
    queue.erase(queue.begin());
    return work;
  }

  void Serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      std::optional<Work> work;
      workAvailable_.wait(lock, [&] {
        if (closing_ || stop_.load(std::memory_order_relaxed)) return true;
        if (busy_ >= ActiveLimit()) return false;
        work = Take(nullptr);
        return work.has_value();
      });
      if (!work) return;  // closing
      --idle_;
      ++busy_;
      Do(*work, lock);
      --busy_;
      ++idle_;
    }
  }

  // Does `work`, unlocked; the lock is held again on return.
  void Do(const Work& work, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    if (work.kind == Kind::kList) {
      List(*work.folder, lock);
    } else {
      Inspect(*work.folder, *work.part, work.from, work.to, lock);
    }
    if (!lock.owns_lock()) lock.lock();
    if (reporterWaiting_) progress_.notify_one();
  }

  // Opens the folder if it is not yet, then lists its next part and queues
  // what the part holds; a part of a quick scan is inspected here and now,
  // as the folder's files are at hand. Called unlocked; returns locked.
  void List(Folder& folder, std::unique_lock<std::mutex>& lock) {
    const auto start = std::chrono::steady_clock::now();
    if (!folder.opened && !Open(folder, lock)) return;
    // Names first, then the entries in one allocation: an entry holds its
    // result, and moving entries as a vector grows cost more than the
    // names.
    struct Found {
      std::size_t index;
      bool isFolder;
      NativeString name;
    };
    std::vector<Found> found;
    DirEntry entry;
    std::size_t index = folder.listed;
    bool exhausted = false;
    while (found.size() < kPartEntries && index - folder.listed < kPartReads &&
           !stop_.load(std::memory_order_relaxed)) {
      if (!folder.search->Next(entry)) {
        exhausted = true;
        break;
      }
      const std::size_t at = index++;
      const EntryRole role = RoleOf(entry, extension_, descend_);
      if (role == EntryRole::kPassed) continue;
      if (role == EntryRole::kFile && !folder.taken) continue;
      found.push_back({at, role == EntryRole::kFolder, std::move(entry.name)});
    }
    Part part;
    part.entries.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      Entry& e = part.entries[i];
      e.index = found[i].index;
      if (found[i].isFolder) {
        e.folder = std::make_unique<Folder>();
        e.folder->key = KeyOf(folder.key, e.index, true);
        e.folder->base = folder.base + found[i].name;
        e.folder->base += platform::kPathSeparator;
      } else {
        e.file.path.reserve(folder.base.size() + found[i].name.size());
        e.file.path.append(folder.base).append(found[i].name);
        e.file.nameAt = folder.base.size();
        e.file.folder = folder.handle;
      }
    }
    // Listings that waited for the device (a share, a cold disk) tell as
    // much as a file's inspection: the files they list will wait too, and
    // every job may run. Two in a row, as a pause of the system's (a few
    // milliseconds, now and then) lengthens one.
    const std::int64_t listedIn = Since(start);
    if (listedIn <= kSlowListingNs) {
      slowListings_.store(0, std::memory_order_relaxed);
    } else if (slowListings_.fetch_add(1, std::memory_order_relaxed) >= 1) {
      pace_.Add(listedIn);
    }
    folder.listed = index;
    if (exhausted) {
      // Its entries hold the folder while they need it; the folder itself
      // lets go, so that folders listed and not yet reported hold none.
      folder.search.reset();
      folder.handle.reset();
    }
    const bool quick = Quick();
    lock.lock();
    Part& listed = folder.parts.emplace_back(std::move(part));
    entriesInFlight_ += listed.entries.size();
    ++partsInFlight_;
    folder.exhausted = exhausted;
    std::size_t queued = 0;
    if (!exhausted) {
      Queue(KeyOf(folder.key, folder.listed, false),
            Work{Kind::kList, &folder});
      ++queued;
    }
    std::size_t files = 0;
    for (std::size_t i = 0; i < listed.entries.size(); ++i) {
      Entry& e = listed.entries[i];
      if (e.folder) {
        Queue(KeyOf(e.folder->key, 0, false),
              Work{Kind::kList, e.folder.get()});
        ++queued;
      } else {
        ++files;
        if (!quick) {
          Queue(KeyOf(folder.key, e.index, true),
                Work{Kind::kInspect, &folder, &listed, i, i + 1});
          ++queued;
        }
      }
    }
    StartWorkers();
    for (std::size_t i = 0; i < std::min<std::size_t>(queued, idle_); ++i) {
      workAvailable_.notify_one();
    }
    if (quick && files > 0) {
      lock.unlock();
      Inspect(folder, listed, 0, listed.entries.size(), lock);
    }
  }

  // Opens the folder's listing and asks its identity, of the open listing
  // where the platform can (no second lookup); false when it is not to be
  // listed (met before, or it cannot be). Called unlocked; returns locked
  // when false, unlocked when true.
  bool Open(Folder& folder, std::unique_lock<std::mutex>& lock) {
    std::string why;
    std::unique_ptr<DirectorySearch> search = lister_.Open(folder.base, &why);
    std::optional<FolderId> id;
    if (search) id = search->Identity();
    if (!id) id = lister_.Identify(folder.base);
    bool metBefore = false;
    {
      const std::lock_guard guard(mutex_);
      if (id && !folder.openAnyway) metBefore = !met_.insert(*id).second;
    }
    if (metBefore) {
      search.reset();
    } else if (search) {
      folder.handle = search->Folder();
      folder.taken = !calls_.takes || calls_.takes(folder.base);
    }
    lock.lock();
    folder.id = id;
    folder.opened = true;
    folder.metBefore = metBefore;
    if (metBefore || !search) {
      folder.failed = !metBefore;
      folder.whyNot = std::move(why);
      folder.exhausted = true;
      return false;
    }
    folder.search = std::move(search);
    lock.unlock();
    return true;
  }

  // Inspects the files among entries [from, to) of `part`, unlocked, and
  // marks them done. When the first few waited for the device, the rest
  // are queued one by one for any thread to take. (The first file of a
  // walk is slow on any storage, as the code and the system's caches warm
  // up.) Called unlocked; returns locked.
  void Inspect(Folder& folder, Part& part, std::size_t from, std::size_t to,
               std::unique_lock<std::mutex>& lock) {
    std::size_t files = 0;
    std::size_t end = to;
    const auto start = std::chrono::steady_clock::now();
    // The quickest of the first few files: what the device takes, as a
    // pause of the system's lengthens one file, not all of them.
    std::int64_t quickest = std::numeric_limits<std::int64_t>::max();
    auto fileStart = start;
    for (std::size_t i = from; i < end; ++i) {
      Entry& entry = part.entries[i];
      if (entry.folder) continue;
      if (!stop_.load(std::memory_order_relaxed)) {
        if (calls_.inspect) {
          entry.result = calls_.inspect(std::move(entry.file));
        } else {
          InspectInto(std::move(entry.file), depth_, entry.result);
        }
      }
      if (++files > kFilesJudged) continue;
      const auto now = std::chrono::steady_clock::now();
      quickest = std::min<std::int64_t>(
          quickest,
          std::chrono::duration_cast<std::chrono::nanoseconds>(now - fileStart)
              .count());
      fileStart = now;
      if (files == kFilesJudged && i + 1 < end &&
          quickest > kSlowInspectionNs) {
        // Every one waited for the device: the rest go to any thread, one
        // by one, and as many threads as the jobs may take them.
        lock.lock();
        pace_.Add(quickest);
        for (std::size_t j = i + 1; j < end; ++j) {
          if (part.entries[j].folder) continue;
          Queue(KeyOf(folder.key, part.entries[j].index, true),
                Work{Kind::kInspect, &folder, &part, j, j + 1});
        }
        StartWorkers();
        workAvailable_.notify_all();
        lock.unlock();
        end = i + 1;
      }
    }
    // A moving average of whole runs, so that one run the system paused
    // does not turn a quick scan into a slow one; of a short run, its
    // quickest file, as the first file of a walk is slow on any storage.
    if (files > kFilesJudged) {
      pace_.Add(Since(start) / static_cast<std::int64_t>(files));
    } else if (files > 0) {
      pace_.Add(quickest);
    }
    lock.lock();
    inspected_ += files;
    for (std::size_t i = from; i < end; ++i) part.entries[i].done = true;
  }

  static std::int64_t Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
  }

  // A folder being reported, and where the report stands in it.
  struct Reporting {
    Folder* folder;
    bool report;  // false: only waits for the work under it to end
    bool entered = false;
    std::size_t next = 0;  // the next entry of its first part
  };

  // Reports `top` and everything under it in walk order, taking work while
  // what it needs is not ready. Folders are kept on a stack rather than by
  // recursion, so the depth of a tree costs heap, not call stack. A folder
  // reached by a path after the one it was reported under is walked
  // without a word, for the work under it to end.
  void Report(Folder& top) {
    std::unique_lock lock(mutex_);
    std::vector<Reporting> stack{{&top, true}};
    while (!stack.empty()) {
      if (stop_.load(std::memory_order_relaxed)) return;
      Reporting& at = stack.back();
      Folder& folder = *at.folder;
      if (!at.entered) {
        if (!Enter(at, lock)) {
          stack.pop_back();
          continue;
        }
        at.entered = true;
      }
      if (at.next == 0) {
        // Takes a share of the work, as one of the threads: a piece for
        // each part it reports while the others are not far ahead, and more
        // while what it reports next is not ready. Far ahead, they would
        // wait for it to report, one part at a time.
        if (entriesInFlight_ < kEntriesInFlight / 2) {
          if (std::optional<Work> work = Take(nullptr)) Do(*work, lock);
        }
        Await(lock, &folder,
              [&] { return !folder.parts.empty() || folder.exhausted; });
        if (Stopped(lock)) return;
        if (folder.parts.empty()) {
          stack.pop_back();
          continue;
        }
      }
      Part& part = folder.parts.front();
      if (at.next < part.entries.size()) {
        // The files done from here on are reported in one go, unlocked:
        // the lock taken for each file made the threads queue on it.
        std::size_t done = at.next;
        while (done < part.entries.size() && !part.entries[done].folder &&
               part.entries[done].done) {
          ++done;
        }
        if (done > at.next) {
          lock.unlock();
          bool stopped = false;
          for (; at.next < done && !stopped; ++at.next) {
            if (at.report) calls_.emit(part.entries[at.next].result);
            stopped = calls_.stopped && calls_.stopped();
          }
          lock.lock();
          if (stopped) {
            Stop();
            return;
          }
          continue;
        }
        Entry& entry = part.entries[at.next];
        if (entry.folder) {
          const Reporting inside{entry.folder.get(), at.report};
          ++at.next;
          stack.push_back(inside);  // `at` is not used after this
          continue;
        }
        Await(lock, nullptr, [&] { return entry.done; });
        continue;
      }
      entriesInFlight_ -= part.entries.size();
      --partsInFlight_;
      at.next = 0;
      {
        // Freed unlocked, by this thread, as the results are released.
        const Part reported = std::move(part);
        folder.parts.pop_front();
        if (idle_ > 0) workAvailable_.notify_one();
        lock.unlock();
      }
      lock.lock();
    }
  }

  // Waits for the folder to be opened and decides what becomes of it:
  // false when nothing under it is reported or waited for (met before
  // under a path earlier in walk order, not listed, or the walk stopped).
  bool Enter(Reporting& at, std::unique_lock<std::mutex>& lock) {
    Folder& folder = *at.folder;
    Await(lock, &folder, [&] { return folder.opened; });
    if (Stopped(lock)) return false;
    if (at.report && folder.id) {
      if (!reported_.insert(*folder.id).second) {
        at.report = false;
      } else if (folder.metBefore) {
        // Reached first by this path in walk order: walked here, and the
        // path that listed it first is passed over when reached.
        folder.opened = false;
        folder.metBefore = false;
        folder.exhausted = false;
        folder.openAnyway = true;
        Queue(KeyOf(folder.key, 0, false), Work{Kind::kList, &folder});
        Await(lock, &folder, [&] { return folder.opened; });
        if (Stopped(lock)) return false;
      }
    }
    if (folder.metBefore) return false;
    if (folder.failed) {
      if (at.report) {
        lock.unlock();
        calls_.notListed(folder.base, folder.whyNot);
        lock.lock();
      }
      return false;
    }
    if (at.report) {
      lock.unlock();
      calls_.enter(folder.base);
      lock.lock();
    }
    return true;
  }

  void Stop() {
    stop_.store(true, std::memory_order_relaxed);
    workAvailable_.notify_all();
  }

  // Whether the walk is to end; asked of the caller on this thread alone.
  bool Stopped(std::unique_lock<std::mutex>& lock) {
    if (stop_.load(std::memory_order_relaxed)) return true;
    if (!calls_.stopped) return false;
    lock.unlock();
    const bool stopped = calls_.stopped();
    lock.lock();
    if (stopped) Stop();
    return stopped;
  }

  // Until `ready` holds (or the walk stops), does the earliest work queued,
  // or waits for a worker to finish some. The listing of `awaited` is taken
  // past the bound of entries waiting to be reported: it is what the report
  // needs next.
  template <typename Ready>
  void Await(std::unique_lock<std::mutex>& lock, const Folder* awaited,
             const Ready& ready) {
    while (!ready() && !stop_.load(std::memory_order_relaxed)) {
      if (std::optional<Work> work = Take(awaited)) {
        Do(*work, lock);
        continue;
      }
      reporterWaiting_ = true;
      progress_.wait(lock);
      reporterWaiting_ = false;
    }
  }

  const bool descend_;
  const unsigned jobs_;
  const unsigned cores_;
  const Depth depth_;
  DirectoryLister& lister_;
  const FolderWalkCalls& calls_;
  const NativeString extension_;

  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable progress_;
  // Work queued, earliest in walk order first.
  std::map<Key, Work> lists_;
  std::map<Key, Work> inspections_;
  std::size_t entriesInFlight_ = 0;
  std::size_t partsInFlight_ = 0;
  std::uint64_t inspected_ = 0;  // files, under the mutex
  unsigned busy_ = 0;
  unsigned idle_ = 0;
  bool closing_ = false;
  bool reporterWaiting_ = false;
  std::atomic<bool> stop_{false};
  // Folders by identity: opened by some thread, and reported.
  std::set<FolderId> met_;
  std::set<FolderId> reported_;
  // Listings in a row slower than kSlowListingNs.
  std::atomic<int> slowListings_{0};
  InspectionPace pace_;
  std::vector<std::thread> workers_;
  // The walked folder, and through its parts every folder under it: gone
  // only after the workers, which may hold some, have ended.
  Folder top_;
};

}  // namespace

void WalkFolderInParallel(const NativeString& root, bool descend, unsigned jobs,
                          Depth depth, DirectoryLister& lister,
                          const FolderWalkCalls& calls) {
  ParallelWalk(descend, jobs, depth, lister, calls).Run(root);
}

}  // namespace brevolt::scan
