/*
 * Serves folder listings to a walk that opens one folder at a time, while worker threads read the
 * folders it is expected to reach next. Once active, Identify and Open get listings through Take.
 * Take hands over a listing already read, waits for one a worker is reading, or reads it on the
 * caller's thread. Each finished read queues its visible sub-folders at the front of candidates_,
 * and StartMore moves them into ahead_ and queue_ for Work to read. That state is guarded by
 * mutex_, except held_, an atomic count of buffered entries that Read and each Listing's
 * destructor change without it.
 */
#include "cli/prefetching_lister.h"

#include <algorithm>
#include <chrono>

#include "platform/files.h"
#include "platform/paths.h"

namespace brevolt::cli {

// The entries of a listing read ahead, then whatever its search still
// holds.
class PrefetchingLister::ListingSearch final : public DirectorySearch {
 public:
  explicit ListingSearch(std::shared_ptr<Listing> listing)
      : listing_(std::move(listing)) {}

  // Hands out the buffered entries first, moving each out of the listing, then reads on through
  // the search Read left open; with no such search, because the folder fit in the budget, the
  // listing ends there.
  bool Next(DirEntry& entry) override {
    if (next_ < listing_->entries.size()) {
      entry = std::move(listing_->entries[next_++]);
      return true;
    }
    return listing_->rest && listing_->rest->Next(entry);
  }
  std::shared_ptr<FolderHandle> Folder() override { return listing_->folder; }

 private:
  std::shared_ptr<Listing> listing_;
  std::size_t next_ = 0;
};

// With descend false, threadCount_ is 0, so Identify never turns active and no thread is ever
// started.
PrefetchingLister::PrefetchingLister(DirectoryLister& real, unsigned threads,
                                     bool descend,
                                     std::chrono::nanoseconds slowFolder)
    : real_(real),
      threadCount_(descend ? threads : 0),
      slowFolder_(slowFolder) {}

// closing_ is set under the lock so a worker checking its wait condition cannot miss it; a worker
// busy reading finishes that read, then returns at its next wait.
PrefetchingLister::~PrefetchingLister() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wanted_.notify_all();
  for (auto& thread : threads_) thread.join();
}

std::unique_ptr<DirectorySearch> PrefetchingLister::Open(
    const NativeString& base, std::string* whyNot) {
  // Before the first slow folder nothing is buffered, so the real lister answers directly.
  if (!active_) return real_.Open(base, whyNot);
  std::shared_ptr<Listing> listing;
  // The walker identifies a folder just before opening it; reusing that listing spares a second
  // read of the folder. Any other base goes through Take.
  if (identified_ && identifiedBase_ == base) {
    listing = std::move(identified_);
  } else {
    listing = Take(base);
  }
  // Cleared on both paths so a listing kept for one Open is not reused by a later one.
  identified_.reset();
  // A failed read still yields a Listing; its reason is passed on and the walk gets no search.
  if (!listing->listed) {
    if (whyNot != nullptr) *whyNot = listing->whyNot;
    return nullptr;
  }
  return std::make_unique<ListingSearch>(std::move(listing));
}

// The walker asks a folder's identity just before it opens it: the listing
// read for the one serves the other.
std::optional<FolderId> PrefetchingLister::Identify(const NativeString& path) {
  if (!active_) {
    // Times the real lookup; only a lookup taking at least slowFolder_, with threads allowed,
    // switches to reading ahead, once and for the rest of the run.
    const auto start = std::chrono::steady_clock::now();
    std::optional<FolderId> id = real_.Identify(path);
    const auto took = std::chrono::steady_clock::now() - start;
    if (threadCount_ == 0 || took < slowFolder_) return id;
    // The threads start only now: a scan of a local disk never needs them.
    active_ = true;
    for (unsigned i = 0; i < threadCount_; ++i) {
      threads_.emplace_back([this] { Work(); });
    }
  }
  // Once active, the identity comes from a full listing, which is kept for the Open that follows.
  identified_ = Take(path);
  identifiedBase_ = path;
  return identified_->id;
}

void PrefetchingLister::Read(const NativeString& base, Listing& listing) {
  // Runs without mutex_, on a worker or on the walk's own thread.
  std::unique_ptr<DirectorySearch> search = real_.Open(base, &listing.whyNot);
  if (search) {
    listing.listed = true;
    listing.folder = search->Folder();
    // From the open listing where the platform can: no second lookup.
    listing.id = search->Identity();
  }
  // Falls back to a separate lookup when the folder could not be opened or its search gave no
  // identity.
  if (!listing.id) listing.id = real_.Identify(base);
  if (!search) return;
  // held_ is shared by all listings: each entry kept adds one to it and to counted, which the
  // Listing's destructor gives back. With 4,096 entries already held, nothing is buffered and the
  // whole folder is left to rest.
  for (DirEntry entry; held_ < kHeldEntries; ++held_, ++listing.counted) {
    if (!search->Next(entry)) return;
    listing.entries.push_back(std::move(entry));
  }
  // Reached only when the budget ran out; the open search continues where buffering stopped.
  listing.rest = std::move(search);
}

std::shared_ptr<PrefetchingLister::Listing> PrefetchingLister::Take(
    const NativeString& base) {
  std::unique_lock lock(mutex_);
  // takes_ counts the walk's requests; StartMore uses it to age listings read ahead.
  ++takes_;
  std::shared_ptr<Listing> listing;
  const auto found = ahead_.find(base);
  if (found != ahead_.end()) {
    listing = found->second;
    ahead_.erase(found);
    const auto queued = std::find(queue_.begin(), queue_.end(), base);
    if (queued == queue_.end()) {
      // Not in queue_ means a worker already popped it, so wait until its read is done. The
      // listing left ahead_ just above, so StartMore cannot drop it meanwhile, and the worker's
      // copy keeps it alive.
      finished_.wait(lock, [&] { return listing->done; });
      StartMore(lock);
      return listing;
    }
    queue_.erase(queued);  // not started: read it here and now
  } else {
    // Not read ahead, so it is read now; bornAt stays 0, as this listing is never put in ahead_.
    listing = std::make_shared<Listing>(held_);
  }
  ReadUnlocked(base, *listing, lock);
  return listing;
}

void PrefetchingLister::ReadUnlocked(const NativeString& base, Listing& listing,
                                     std::unique_lock<std::mutex>& lock) {
  // The lock is released for the slow read so other takes and workers can proceed.
  lock.unlock();
  Read(base, listing);
  lock.lock();
  listing.done = true;
  // Sub-folders are queued and more reads started only once the listing is done and the lock is
  // held again.
  Discover(base, listing);
  StartMore(lock);
}

void PrefetchingLister::Discover(const NativeString& base,
                                 const Listing& listing) {
  constexpr std::uint32_t kNotWalked = attr::kHidden | attr::kSystem;
  std::vector<NativeString> children;
  for (const DirEntry& entry : listing.entries) {
    // . and .. are skipped so the walk does not queue its own folder or its parent.
    const bool dots = entry.name == NativeString(1, NativeChar('.')) ||
                      entry.name == NativeString(2, NativeChar('.'));
    if ((entry.attributes & attr::kDirectory) == 0 ||
        (entry.attributes & kNotWalked) != 0 || dots) {
      continue;
    }
    // Each child path is base, the name and a separator, so base is expected to end in one; ahead_
    // matches keys only by exact text.
    children.push_back(base + entry.name + platform::kPathSeparator);
  }
  // Inserted before earlier candidates and in listing order, so the latest folder's children are
  // read first, as a depth-first walk reaches them. E.g. candidates [x] with children a, b become
  // [a, b, x].
  candidates_.insert(candidates_.begin(), children.begin(), children.end());
}

// The lock parameter goes unused; it only shows that the caller holds mutex_.
void PrefetchingLister::StartMore(std::unique_lock<std::mutex>& /*lock*/) {
  // A listing the walk has not taken long after it was read lies behind
  // the walk (the walk read it itself, or skips it as a folder already
  // seen): it is dropped, so that it does not hold a place.
  std::erase_if(ahead_, [this](const auto& item) {
    // With kAhead at 32, a done listing is dropped once more than 128 takes have passed since it
    // was queued; its share of held_ comes back when the last reference to it goes.
    return item.second->done && takes_ - item.second->bornAt > 4 * kAhead;
  });
  bool started = false;
  // Stops at 32 listings ahead or when the entry budget is spent, leaving the remaining candidates
  // for a later call.
  while (ahead_.size() < kAhead && held_ < kHeldEntries &&
         !candidates_.empty()) {
    NativeString base = std::move(candidates_.front());
    candidates_.pop_front();
    // A folder already read ahead is not queued twice.
    if (ahead_.count(base) > 0) continue;
    auto listing = std::make_shared<Listing>(held_);
    listing->bornAt = takes_;
    ahead_.emplace(base, std::move(listing));
    queue_.push_back(std::move(base));
    started = true;
  }
  if (started) wanted_.notify_all();
}

void PrefetchingLister::Work() {
  std::unique_lock lock(mutex_);
  while (true) {
    // Waits for queued work or shutdown; closing_ wins even with work left in the queue.
    wanted_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (closing_) return;
    const NativeString base = std::move(queue_.front());
    queue_.pop_front();
    const auto found = ahead_.find(base);
    // Skips a base whose listing has left ahead_ since it was queued.
    if (found == ahead_.end()) continue;
    const std::shared_ptr<Listing> listing = found->second;
    ReadUnlocked(base, *listing, lock);
    // Wakes each Take waiting for a listing that a worker was reading.
    finished_.notify_all();
  }
}

}  // namespace brevolt::cli
