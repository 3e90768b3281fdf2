// Rows written to a pipe or a file reach it within a tenth of a second, not
// with a write call each: a scan that reports every file (--all, --deep)
// spent a twentieth of its time in those calls. A thread of its own flushes
// the stream, so a row waits no longer behind a slow file.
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
  // the period. The thread starts with the first row.
  void Wrote();

 private:
  void Run();

  std::ostream& out_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;  // rows written since the last flush
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace brevolt::scan
