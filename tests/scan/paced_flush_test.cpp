#include "scan/paced_flush.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace brevolt::scan {
namespace {

// A stream buffer that keeps what was flushed apart from what was written.
class FlushCounter final : public std::stringbuf {
 public:
  std::atomic<int> flushes{0};
  std::string flushed;

 protected:
  int sync() override {
    flushed = str();
    ++flushes;
    return 0;
  }
};

TEST(PacedFlushTest, ARowIsFlushedWithoutAnotherWrite) {
  FlushCounter buffer;
  std::ostream out(&buffer);
  PacedFlush paced(out, std::chrono::milliseconds(5));
  {
    const auto lock = paced.Writing();
    out << "row\n";
    paced.Wrote();
  }
  // However slow the machine: the flush comes from the pacing thread.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (buffer.flushes == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto lock = paced.Writing();
  EXPECT_EQ(buffer.flushed, "row\n");
}

TEST(PacedFlushTest, RowsWithinThePeriodGoOutTogetherAndTheEndFlushesThem) {
  FlushCounter buffer;
  std::ostream out(&buffer);
  std::string written;
  {
    PacedFlush paced(out, std::chrono::hours(1));
    for (int i = 0; i < 100; ++i) {
      const auto lock = paced.Writing();
      const std::string row = "row " + std::to_string(i) + "\n";
      out << row;
      written += row;
      paced.Wrote();
    }
    const auto lock = paced.Writing();
    EXPECT_EQ(buffer.flushes, 0);
  }
  EXPECT_EQ(buffer.flushes, 1);
  EXPECT_EQ(buffer.flushed, written);
}

}  // namespace
}  // namespace brevolt::scan
