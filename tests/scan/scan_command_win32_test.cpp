// brevolt-scan on what only Windows has: files locked by a writer and
// UTF-16 names.
#include <windows.h>

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "scan/scan_test_support.h"

namespace brevolt::scan {
namespace {

// A writer handle opened with read and write sharing keeps held.wav busy for the whole scan, and
// the run must still give one error row for it, go on to bad_, and exit with kTrouble.
TEST_F(ScanCommandTest, AFileHeldOpenForWritingIsAnErrorRowAndTheScanGoesOn) {
  const auto held = dir_.Write("held.wav", test::ValidWav());
  const HANDLE writer = ::CreateFileW(held.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const std::string heldText = platform::NativeToUtf8(held.native());
  // The writer is closed only after Scan returns, so the file stays held for the entire run.
  const Outcome run = Scan({"-q", "-f", "jsonl", heldText, bad_});
  ::CloseHandle(writer);
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2U) << run.out;
  const auto error = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(error["status"], "error");
  // rfind at position 0 checks only that the reason begins with the quoted UTF-8 path, which
  // leaves the system's own message text free.
  EXPECT_EQ(error["reason"].get<std::string>().rfind(
                "Cannot open file \"" + heldText + "\". ", 0),
            0U);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["status"], "damaged");
  EXPECT_EQ(run.status, kTrouble);
}

TEST_F(ScanCommandTest, NamesOutsideAsciiComeOutAsUtf8) {
  // The wide-character name puts a UTF-16 name on disk, which the next assertion checks against
  // the expected UTF-8 bytes.
  const auto odd = dir_.Write(L"\u00E9t\u00E9 \u65E5\u672C.wav", "short");
  const std::string utf8 = platform::NativeToUtf8(odd.native());
  ASSERT_NE(utf8.find("\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.wav"),
            std::string::npos);
  // Naming the file in UTF-8 checks that the scan maps it back to the native name and reports the
  // same text in "path".
  const Outcome jsonl = Scan({"-q", "-f", "jsonl", utf8});
  EXPECT_EQ(nlohmann::json::parse(jsonl.out)["path"], utf8);
  EXPECT_EQ(nlohmann::json::parse(jsonl.out)["code"], 5);

  // Walking the folder instead checks the name as the lister returns it, on its own
  // CRLF-terminated list line.
  const Outcome walked =
      Scan({"-q", "-f", "list", platform::NativeToUtf8(dir_.path().native())});
  EXPECT_NE(walked.out.find(utf8 + "\r\n"), std::string::npos);
}

TEST_F(ScanCommandTest, ListLinesEndInCrLf) {
  const Outcome run = Scan({"-q", "-f", "list", bad_, cut_});
  EXPECT_EQ(run.out, bad_ + "\r\n" + cut_ + "\r\n");
}

}  // namespace
}  // namespace brevolt::scan
