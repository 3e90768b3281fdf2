// Folder listings read ahead of the walk, on threads of their own. On a
// network share every listing waits on the server, and a walk that lists
// one folder after another spends most of its time waiting; this lister
// reads the folders the walk will come to next while it works on the
// current one. Where folders answer at once (a local disk, a warm cache)
// reading ahead would only cost work, so it starts only once a folder was
// slow to answer. The walk itself, and so the order of everything it reports,
// is unchanged: it still opens one folder at a time, and gets the listing
// read ahead when there is one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brevolt/directory_lister.h"

namespace brevolt::cli {

class PrefetchingLister final : public DirectoryLister {
 public:
  // A folder whose identity took longer than this to learn waited on its
  // device: from then on folders are read ahead.
  static constexpr std::chrono::nanoseconds kSlowFolder{300'000};

  // Reads ahead with `threads` threads over `real`, once a folder took
  // `slowFolder` or more to answer. With `descend` false nothing is read
  // ahead, as the walk opens only the folders it is given.
  PrefetchingLister(DirectoryLister& real, unsigned threads, bool descend,
                    std::chrono::nanoseconds slowFolder = kSlowFolder);
  PrefetchingLister(const PrefetchingLister&) = delete;
  PrefetchingLister& operator=(const PrefetchingLister&) = delete;
  ~PrefetchingLister() override;

  std::unique_ptr<DirectorySearch> Open(const NativeString& base,
                                        std::string* whyNot) override;
  std::optional<FolderId> Identify(const NativeString& path) override;

 private:
  // A folder's listing, read ahead as far as the budget of entries allows;
  // the rest is read as the walk asks for it.
  struct Listing {
    explicit Listing(std::atomic<std::size_t>& held) : held_(held) {}
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    ~Listing() { held_ -= counted; }

    std::optional<FolderId> id;
    bool listed = false;
    std::string whyNot;  // when not listed
    std::vector<DirEntry> entries;
    std::unique_ptr<DirectorySearch> rest;  // further entries, if any
    std::shared_ptr<FolderHandle> folder;
    bool done = false;
    std::uint64_t bornAt = 0;  // takes_ when it was queued
    std::size_t counted = 0;   // entries counted in the budget

   private:
    std::atomic<std::size_t>& held_;
  };
  class ListingSearch;

  // Entries held in listings read ahead, at most: memory stays bounded
  // however large the folders are.
  static constexpr std::size_t kHeldEntries = 4'096;
  // Listings read ahead and not yet taken by the walk, at most (each holds
  // an open folder and the system's listing buffer).
  static constexpr std::size_t kAhead = 32;

  void Read(const NativeString& base, Listing& listing);
  // Reads `listing` with the lock let go, marks it done and queues what it
  // found; the lock is held again on return.
  void ReadUnlocked(const NativeString& base, Listing& listing,
                    std::unique_lock<std::mutex>& lock);
  // The listing of `base`: read ahead, waited for, or read now.
  std::shared_ptr<Listing> Take(const NativeString& base);
  // Queues the sub-folders of a listing just read, first one first.
  void Discover(const NativeString& base, const Listing& listing);
  void StartMore(std::unique_lock<std::mutex>& lock);
  void Work();

  DirectoryLister& real_;
  unsigned threadCount_;  // started once a folder was slow
  std::mutex mutex_;
  std::condition_variable wanted_;
  std::condition_variable finished_;
  std::deque<NativeString> candidates_;  // folders the walk will come to
  std::deque<NativeString> queue_;       // chosen to be read ahead
  std::map<NativeString, std::shared_ptr<Listing>> ahead_;
  // The listing the walk asked the identity of, kept for its Open.
  NativeString identifiedBase_;
  std::shared_ptr<Listing> identified_;
  std::uint64_t takes_ = 0;  // listings the walk has taken
  bool closing_ = false;
  std::chrono::nanoseconds slowFolder_;
  bool active_ = false;  // reading ahead, since a folder was slow
  std::atomic<std::size_t> held_{0};
  std::vector<std::thread> threads_;
};

}  // namespace brevolt::cli
