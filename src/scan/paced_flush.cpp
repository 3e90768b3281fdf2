/*
 * Flushes an output stream after rows are written. At first it flushes on the caller's thread each
 * time. Once `alone` has passed since start_, a thread of its own flushes instead, at most once a
 * period. The destructor wakes that thread, joins it and flushes what remains.
 */
#include "scan/paced_flush.h"

#include <system_error>

namespace brevolt::scan {

PacedFlush::PacedFlush(std::ostream& out, std::chrono::milliseconds alone,
                       std::chrono::milliseconds period)
    : out_(out), alone_(alone), period_(period) {}

PacedFlush::~PacedFlush() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  // Flushed after the join, so rows still pending at closing go out too.
  out_.flush();
}

void PacedFlush::Wrote() {
  if (thread_.joinable()) {
    if (!pending_) {
      pending_ = true;
      wake_.notify_one();
    }
    return;
  }
  if (!noThread_ && Clock::now() - start_ >= alone_) {
    try {
      thread_ = std::thread([this] { Run(); });
      pending_ = true;
      return;
    } catch (const std::system_error&) {
      noThread_ = true;  // rows are flushed one by one, as a terminal's
    }
  }
  out_.flush();
}

void PacedFlush::Run() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    wake_.wait(lock, [&] { return pending_ || closing_; });
    // The rows written within the period go out in one write.
    wake_.wait_for(lock, period_, [&] { return closing_; });
    if (pending_) {
      out_.flush();
      pending_ = false;
      // A stream left failed by the flush is recorded in failed_.
      if (!out_) failed_.store(true, std::memory_order_relaxed);
    }
  }
}

}  // namespace brevolt::scan
