// Rows written to a pipe or a file reach it within a tenth of a second, not
// with a write call each: a scan that reports every file (--all, --deep)
// spent a twentieth of its time in those calls. In a scan's first
// milliseconds each row is flushed as it is written, so a small scan starts
// no thread; after, a thread of its own flushes the rows written within a
// period together, so a row never waits behind a slow file.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

namespace brevolt::scan {

class PacedFlush {
 public:
  explicit PacedFlush(
      std::ostream& out,
      std::chrono::milliseconds alone = std::chrono::milliseconds(10),
      std::chrono::milliseconds period = std::chrono::milliseconds(100));
  PacedFlush(const PacedFlush&) = delete;
  PacedFlush& operator=(const PacedFlush&) = delete;
  // Flushes what is left.
  ~PacedFlush();

  // Held while the stream is written to or its state is asked: the flushing
  // thread uses it meanwhile.
  [[nodiscard]] std::unique_lock<std::mutex> Writing() {
    return std::unique_lock(mutex_);
  }
  // After a row was written, with Writing's lock held: flushed now within
  // `alone` of the start (or when no thread can be started), else within
  // `period`.
  void Wrote();
  // A flush of the thread's failed (the stream's state tells why); asked
  // between files, without the lock, so that a scan stops soon after.
  [[nodiscard]] bool Failed() const {
    return failed_.load(std::memory_order_relaxed);
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Run();

  std::ostream& out_;
  const Clock::time_point start_ = Clock::now();
  const std::chrono::milliseconds alone_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;  // rows written since the thread's last flush
  bool closing_ = false;
  bool noThread_ = false;  // the system would not start one
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

}  // namespace brevolt::scan
