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

void WriteRow(PacedFlush& paced, std::ostream& out, const std::string& row) {
  const auto lock = paced.Writing();
  out << row;
  paced.Wrote();
}

// Once the scan has run for a period, rows go out without another write
// or tick: a thread of its own flushes them.
TEST(PacedFlushTest, AfterAPeriodRowsAreFlushedWithoutAnotherWrite) {
  FlushCounter buffer;
  std::ostream out(&buffer);
  PacedFlush paced(out, std::chrono::milliseconds(2));
  WriteRow(paced, out, "first\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(paced.Tick());
  EXPECT_EQ(buffer.flushed, "first\n");

  WriteRow(paced, out, "second\n");
  // However slow the machine: the flush comes from the pacing thread.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (buffer.flushes < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto lock = paced.Writing();
  EXPECT_EQ(buffer.flushed, "first\nsecond\n");
}

TEST(PacedFlushTest, RowsWithinThePeriodGoOutTogetherAndTheEndFlushesThem) {
  FlushCounter buffer;
  std::ostream out(&buffer);
  std::string written;
  {
    PacedFlush paced(out, std::chrono::hours(1));
    for (int i = 0; i < 100; ++i) {
      const std::string row = "row " + std::to_string(i) + "\n";
      WriteRow(paced, out, row);
      written += row;
      EXPECT_FALSE(paced.Tick());
    }
    EXPECT_EQ(buffer.flushes, 0);
  }
  EXPECT_EQ(buffer.flushes, 1);
  EXPECT_EQ(buffer.flushed, written);
}

}  // namespace
}  // namespace brevolt::scan
