#include "cli/text.h"

#include <gtest/gtest.h>

#include <string>

namespace brevolt::cli {
namespace {

// Control bytes anywhere (first, last, in a row) are shown, not sent to the
// terminal; everything else, UTF-8 included, passes unchanged.
TEST(TerminalSafeTest, ShowsControlBytesAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"take 1.wav", "take 1.wav"},
      {"\x1b[2Jcleared", R"(\x1b[2Jcleared)"},
      {"line\n", R"(line\x0a)"},
      {"a\r\n\tb", R"(a\x0d\x0a\x09b)"},
      {std::string("nul\0byte", 8), R"(nul\x00byte)"},
      {"del\x7f", R"(del\x7f)"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xff", "caf\xc3\xa9 \xe2\x80\x94 \xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalSafe(c.text), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace brevolt::cli
