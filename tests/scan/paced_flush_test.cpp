/*
 * Checks how PacedFlush spaces out flushes of a report stream. FlushCounter records each sync and
 * the stream's content at that moment, and WriteRow follows the protocol the tests assume: hold
 * the lock from Writing() while a row is written, then call Wrote(). With a first duration of an
 * hour each row is flushed as written; with zero, rows wait for the pacing thread's period or for
 * destruction. A failing sync shows through Failed() and the stream's state.
 */
#include "scan/paced_flush.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace brevolt::scan {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// A stream buffer that keeps what was flushed apart from what was written,
// and can fail its flushes as a full disk does.
class FlushCounter final : public std::stringbuf {
 public:
  // With fails set, sync returns -1, which a flush of the ostream turns into badbit.
  explicit FlushCounter(bool fails = false) : fails_(fails) {}
  // Atomic because the pacing thread increments it while the test thread polls it.
  std::atomic<int> flushes{0};
  std::string flushed;

 protected:
  int sync() override {
    ++flushes;
    if (fails_) return -1;
    // Copied only on success; the tests read it under the Writing() lock.
    flushed = str();
    return 0;
  }

 private:
  bool fails_;
};

void WriteRow(PacedFlush& paced, std::ostream& out, const std::string& row) {
  const auto lock = paced.Writing();
  out << row;
  paced.Wrote();
}

// Waits for `done`, however slow the machine: what is awaited is the
// pacing thread's work, not its speed.
template <typename Done>
void AwaitThread(const Done& done) {
  // Ten seconds at most; on timeout the expectations that follow fail instead of the test hanging.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
}

TEST(PacedFlushTest, AtFirstEachRowIsFlushedAsItIsWritten) {
  FlushCounter buffer;
  std::ostream out(&buffer);
  PacedFlush paced(out, hours(1), hours(1));
  WriteRow(paced, out, "first\n");
  EXPECT_EQ(buffer.flushed, "first\n");
  WriteRow(paced, out, "second\n");
  EXPECT_EQ(buffer.flushed, "first\nsecond\n");
}

TEST(PacedFlushTest, LaterRowsWithinAPeriodGoOutTogetherAndTheEndFlushesThem) {
  FlushCounter buffer;
  std::ostream out(&buffer);
  std::string written;
  {
    PacedFlush paced(out, milliseconds(0), hours(1));
    for (int i = 0; i < 100; ++i) {
      const std::string row = "row " + std::to_string(i) + "\n";
      WriteRow(paced, out, row);
      written += row;
    }
    // No flush while rows are written; destruction flushes them all at once.
    EXPECT_EQ(buffer.flushes, 0);
  }
  EXPECT_EQ(buffer.flushes, 1);
  EXPECT_EQ(buffer.flushed, written);
}

TEST(PacedFlushTest, ALaterRowGoesOutWithoutAnotherWrite) {
  FlushCounter buffer;
  std::ostream out(&buffer);
  PacedFlush paced(out, milliseconds(0), milliseconds(1));
  WriteRow(paced, out, "row\n");
  AwaitThread([&] { return buffer.flushes > 0; });
  // The lock keeps the pacing thread off the buffer while flushed is read.
  const auto lock = paced.Writing();
  EXPECT_EQ(buffer.flushed, "row\n");
  EXPECT_FALSE(paced.Failed());
}

TEST(PacedFlushTest, AFailedFlushOfTheThreadIsTold) {
  FlushCounter buffer(/*fails=*/true);
  std::ostream out(&buffer);
  PacedFlush paced(out, milliseconds(0), milliseconds(1));
  WriteRow(paced, out, "row\n");
  AwaitThread([&] { return paced.Failed(); });
  EXPECT_TRUE(paced.Failed());
  const auto lock = paced.Writing();
  // The failed sync left the stream bad.
  EXPECT_FALSE(out.good());
}

}  // namespace
}  // namespace brevolt::scan
