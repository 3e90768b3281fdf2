// Rows written to a pipe or a file reach it within a tenth of a second, not
// with a write call each: a scan that reports every file (--all, --deep)
// spent a twentieth of its time in those calls. Until a scan has run that
// long, the writing thread flushes the rows itself, between files, so a
// small scan starts no thread; after, a thread of its own flushes them, so
// a row waits no longer behind a slow file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

namespace brevolt::scan {

class PacedFlush {
 public:
  explicit PacedFlush(std::ostream& out, std::chrono::milliseconds period =
                                             std::chrono::milliseconds(100));
  PacedFlush(const PacedFlush&) = delete;
  PacedFlush& operator=(const PacedFlush&) = delete;
  // Flushes what is left.
  ~PacedFlush();

  // Held while the stream is written to or its state is asked: the flushing
  // thread uses it meanwhile.
  [[nodiscard]] std::unique_lock<std::mutex> Writing() {
    return std::unique_lock(mutex_);
  }
  // After a row was written, with Writing's lock held: it is flushed within
  // the period.
  void Wrote();
  // Between files, on the writing thread, without the lock: rows written a
  // period ago are flushed, and the flushing thread starts. True when it
  // flushed (the stream's state then tells whether the write failed).
  bool Tick();

 private:
  using Clock = std::chrono::steady_clock;
  void Run();

  std::ostream& out_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;              // rows written since the last flush
  Clock::time_point pendingSince_{};  // while there is no thread
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace brevolt::scan
