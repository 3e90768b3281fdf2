#include "scan/paced_flush.h"

namespace brevolt::scan {

PacedFlush::PacedFlush(std::ostream& out, std::chrono::milliseconds period)
    : out_(out), period_(period) {}

PacedFlush::~PacedFlush() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  out_.flush();
}

void PacedFlush::Wrote() {
  if (pending_) return;
  pending_ = true;
  if (thread_.joinable()) {
    wake_.notify_one();
  } else {
    pendingSince_ = Clock::now();
  }
}

bool PacedFlush::Tick() {
  // Without the thread only this one touches the state.
  if (thread_.joinable() || !pending_ ||
      Clock::now() - pendingSince_ < period_) {
    return false;
  }
  out_.flush();
  pending_ = false;
  if (out_) thread_ = std::thread([this] { Run(); });
  return true;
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
    }
  }
}

}  // namespace brevolt::scan
