#include "scan/file_checks.h"

#include <algorithm>
#include <chrono>

#include "brevolt/audio_file.h"
#include "platform/file_stat.h"

namespace brevolt::scan {

namespace {

std::optional<platform::FileStat> StatOf(const FileToInspect& file) {
  if (file.folder) {
    return platform::StatFileIn(*file.folder, file.path.c_str() + file.nameAt,
                                file.path);
  }
  return platform::StatFile(std::filesystem::path(file.path));
}

}  // namespace

FileResult Inspect(FileToInspect file, Depth depth) {
  FileResult result;
  InspectInto(std::move(file), depth, result);
  return result;
}

void InspectInto(FileToInspect file, Depth depth, FileResult& result) {
  const bool deep = depth.deep || depth.audio;
  if (file.catalog) {
    // Examined before it is read: a change made while it is read shows as a
    // change at the next scan. A file that is read whatever its state (new
    // to the catalog, or rechecked) is examined through the open that reads
    // it, which spares a second look-up of its name.
    const bool mayReuse = file.stored && !file.recheck;
    const std::optional<platform::FileStat> now =
        mayReuse || deep ? StatOf(file) : std::nullopt;
    if (now && mayReuse &&
        catalog::EntryHolds(*file.stored, *now, deep, depth.audio)) {
      result.verdict = file.stored->verdict;
      result.path = std::move(file.path);
      result.nameAt = file.nameAt;
      result.verdict.deep = deep;
      if (!deep) result.verdict.findings.clear();
      result.visit.stat = now;
      result.visit.cached = true;
      result.visit.folderKey = std::move(file.folderKey);
      // Released with the result, by the thread that loaded it.
      result.visit.previous = std::move(file.stored);
      return;
    }
    result.visit.stat = now;
    result.visit.previous = std::move(file.stored);
    result.visit.folderKey = std::move(file.folderKey);
  }
  Verdict& verdict = result.verdict;
  verdict.deep = deep;
  try {
    TAudioInfo info;
    const std::unique_ptr<ByteSource> source =
        file.folder
            ? OpenFoundAudioFile(info, file.path, file.nameAt, *file.folder)
            : OpenAudioFile(info, std::filesystem::path(file.path), nullptr);
    if (deep) {
      DeepInspection inspection = InspectDeep(*source, depth.audio);
      verdict.findings = std::move(inspection.findings);
      verdict.audio = std::move(inspection.audio);
      if (inspection.failure) {
        verdict.Failed(*inspection.failure);
      } else {
        verdict.Passed(inspection.info);
      }
    } else {
      if (file.catalog && !result.visit.stat) {
        result.visit.stat = platform::StatOpenFile(*source);
      }
      ReadAudioStructure(info, *source);
      verdict.Passed(info);
    }
  } catch (const EWavFileError& e) {
    verdict.Failed(e);
  } catch (const std::exception& e) {
    // The file exists but the system would not let us read it; a batch run
    // reports it and goes on.
    verdict.Unreadable(e.what());
  }
  // Refused before it was opened (not a .wav name, gone): examined by name.
  if (file.catalog && !result.visit.stat) result.visit.stat = StatOf(file);
  // Moved, not copied: the path's memory is released by the thread that
  // made it, once the result has been reported.
  result.path = std::move(file.path);
  result.nameAt = file.nameAt;
}

OrderedInspector::OrderedInspector(unsigned jobs, Emit emit, Depth depth)
    : emit_(std::move(emit)),
      jobs_(std::max(1U, jobs)),
      depth_(depth),
      quickWindow_(
          std::max<std::size_t>(jobs * std::size_t{4}, kRunsInFlight * kRun)),
      slowWindow_(std::max<std::size_t>(jobs * std::size_t{4}, kSlowWindow)) {
  coreLimit_ = std::max(1U, std::thread::hardware_concurrency());
  workers_.reserve(jobs_);
}

OrderedInspector::~OrderedInspector() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  workAvailable_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void OrderedInspector::Submit(FileToInspect file) {
  if (jobs_ == 1) {
    FileResult result = Inspect(std::move(file), depth_);
    emit_(result);
    return;
  }
  ++submitted_;
  if (inlineLeft_ > 0 || Inline()) {
    InspectInline(std::move(file));
    return;
  }
  pending_.push_back(std::move(file));
  if (!Quick() || pending_.size() >= kRun) Flush();
}

void OrderedInspector::InspectInline(FileToInspect file) {
  if (inlineLeft_ == 0) {
    // Whatever is in flight comes out first, so the order holds.
    Flush();
    while (true) {
      {
        const std::lock_guard lock(mutex_);
        if (slots_.empty()) break;
      }
      Drain(true);
    }
    inlineLeft_ = kInlineRun;
  }
  --inlineLeft_;
  const auto start = std::chrono::steady_clock::now();
  FileResult result = Inspect(std::move(file), depth_);
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  pace_.Add(took);
  // A slow one (the cache gave out) ends the run: workers hide waits.
  if (took > kSlowInspectionNs) inlineLeft_ = 0;
  emit_(result);
}

void OrderedInspector::Flush() {
  if (pending_.empty()) return;
  Drain(false);
  std::unique_lock lock(mutex_);
  const std::size_t window = Quick() ? quickWindow_ : slowWindow_;
  while (slots_.size() + pending_.size() > window && !slots_.empty()) {
    // The window is full: rather than wait, inspect files no worker has
    // taken yet, or wait for the oldest one to finish.
    if (nextToTake_ < first_ + slots_.size()) {
      InspectNext(lock);
    } else {
      lock.unlock();
      Drain(true);
      lock.lock();
    }
    lock.unlock();
    Drain(false);
    lock.lock();
  }
  for (FileToInspect& file : pending_) {
    slots_.push_back({std::move(file), {}, false});
  }
  pending_.clear();
  const bool wake = idleWorkers_ > 0 && busyWorkers_ < ActiveLimit();
  const bool start = idleWorkers_ == 0 && workers_.size() < ActiveLimit();
  lock.unlock();
  if (wake) workAvailable_.notify_one();
  if (start) workers_.emplace_back([this] { Work(); });
}

void OrderedInspector::InspectNext(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t untaken = first_ + slots_.size() - nextToTake_;
  const std::uint64_t count =
      std::min<std::uint64_t>(untaken, Quick() ? kRun : 1);
  const std::uint64_t sequence = nextToTake_;
  nextToTake_ += count;
  // Slots are only removed from the front once they hold a result, and
  // adding at the back moves none, so these stay valid while unlocked.
  std::vector<Slot*> taken;
  taken.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    taken.push_back(&slots_[sequence - first_ + i]);
  }
  lock.unlock();
  const auto start = std::chrono::steady_clock::now();
  for (Slot* slot : taken) {
    slot->result = Inspect(std::move(slot->file), depth_);
  }
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count() /
                    static_cast<std::int64_t>(count);
  pace_.Add(took);
  lock.lock();
  for (Slot* slot : taken) slot->done = true;
  if (awaitingFront_ && sequence == first_) resultReady_.notify_one();
}

unsigned OrderedInspector::ActiveLimit() const {
  return Quick() ? std::min(coreLimit_, jobs_) : jobs_;
}

void OrderedInspector::Finish() {
  Flush();
  workAvailable_.notify_all();
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (slots_.empty()) return;
      if (nextToTake_ < first_ + slots_.size()) {
        InspectNext(lock);
        continue;
      }
    }
    Drain(true);
  }
}

void OrderedInspector::Drain(bool block) {
  std::size_t ready = 0;
  {
    std::unique_lock lock(mutex_);
    if (block) {
      awaitingFront_ = true;
      resultReady_.wait(
          lock, [this] { return slots_.empty() || slots_.front().done; });
      awaitingFront_ = false;
    }
    while (ready < slots_.size() && slots_[ready].done) ++ready;
  }
  // Emitted and emptied outside the lock, so the workers go on meanwhile:
  // only this thread adds or removes slots, and workers touch only the
  // slots they took, which are not among these.
  for (std::size_t i = 0; i < ready; ++i) {
    emit_(slots_[i].result);
    slots_[i].result = FileResult();
  }
  if (ready == 0) return;
  const std::lock_guard lock(mutex_);
  slots_.erase(slots_.begin(),
               slots_.begin() + static_cast<std::ptrdiff_t>(ready));
  first_ += ready;
}

void OrderedInspector::Work() {
  std::unique_lock lock(mutex_);
  const auto hasWork = [this] {
    return closing_ || (nextToTake_ < first_ + slots_.size() &&
                        busyWorkers_ < ActiveLimit());
  };
  while (true) {
    ++idleWorkers_;
    workAvailable_.wait(lock, hasWork);
    --idleWorkers_;
    if (nextToTake_ >= first_ + slots_.size()) return;  // closing, nothing left
    ++busyWorkers_;
    // More files waiting than this worker takes at once: share them.
    const std::uint64_t waiting = first_ + slots_.size() - nextToTake_;
    if (idleWorkers_ > 0 && busyWorkers_ < ActiveLimit() &&
        waiting > (Quick() ? kRun : 1)) {
      workAvailable_.notify_one();
    }
    InspectNext(lock);
    --busyWorkers_;
  }
}

}  // namespace brevolt::scan
