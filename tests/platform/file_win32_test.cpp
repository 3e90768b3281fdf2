// The Win32 file services, under Wine in CI.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "brevolt/audio_file.h"
#include "brevolt/errors.h"
#include "brevolt/version.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace brevolt::platform {
namespace {

using test::TempDir;

// FileExists accepts a file and refuses a folder and a missing path. It also refuses the device
// name NUL, which the file calls still accept as a name.
TEST(FileExistsTest, FilesButNotFolders) {
  TempDir dir;
  EXPECT_TRUE(FileExists(dir.Write("a.wav", "x")));
  EXPECT_FALSE(FileExists(dir.MakeDir("d.wav")));
  EXPECT_FALSE(FileExists(dir.path() / "missing.wav"));
  EXPECT_FALSE(FileExists(L"NUL"));
}

TEST(ExtensionOfTest, EndsAtBackslashAndColon) {
  struct Case {
    const wchar_t* path;
    const char* extension;
  };
  // The colon also ends a name: in "C:a.b:stream" the only dot comes before the last colon, so the
  // extension is empty. A non-ASCII extension comes back as UTF-8, with ä as the two bytes C3 A4.
  for (const Case& c :
       std::vector<Case>{{L"C:\\a\\b.wav", ".wav"},
                         {L"C:\\a.d\\b", ""},
                         {L"C:\\a\\b.", "."},
                         {L"C:a.b:stream", ""},
                         {L"C:\\a\\.wav", ".wav"},
                         {L"C:\\a\\b.w\u00E4v", ".w\xC3\xA4v"}}) {
    EXPECT_EQ(ExtensionOf(c.path), c.extension);
  }
}

TEST(AnsiToUtf8Test, SystemCodePage) {
  // The expected bytes below hold only for code page 1252, so the test stops if another one is
  // active.
  ASSERT_EQ(::GetACP(), 1252U);  // Wine's default, as on Western Windows
  // 0x80 becomes the euro sign and 0xE9 becomes é, while ASCII passes unchanged.
  EXPECT_EQ(AnsiToUtf8("\x80\xE9z"), "\u20AC\u00E9z");
}

TEST(OpenExistingFileTest, AFileHeldOpenForWritingRaisesTheOpenError) {
  TempDir dir;
  const auto path = dir.Write("held.wav", test::ValidWav());
  // Another handle already holds write access while sharing read and write. ReadAudioInfo must
  // fail at the open with EFOpenError, not later with a WAV structure error.
  const HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  TAudioInfo info;
  try {
    ReadAudioInfo(info, path);
    ADD_FAILURE() << "opened a file held for writing";
  } catch (const EWavFileError&) {
    ADD_FAILURE() << "a structural error instead of the open error";
  } catch (const EFOpenError& e) {
    const std::string expected =
        "Cannot open file \"" + NativeToUtf8(path.native()) + "\". ";
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix. The system's reason
    // text after it varies, so the next line only checks that some text follows.
    EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0U) << e.what();
    EXPECT_GT(std::string(e.what()).size(), expected.size());
  }
  // Even though the open failed, info.fileext already holds the extension in upper case.
  EXPECT_EQ(info.fileext, ".WAV");
  ::CloseHandle(writer);
  // Once the writer is closed the same call succeeds, so the earlier failure came from the
  // writer's handle alone.
  EXPECT_NO_THROW(ReadAudioInfo(info, path));
}

TEST(OpenExistingFileTest, OthersMayReadMeanwhile) {
  TempDir dir;
  const auto path = dir.Write("shared.wav", test::ValidWav());
  const auto file = OpenExistingFile(path);
  ASSERT_NE(file, nullptr);
  // While OpenExistingFile holds the file, a second reader may open it, but a writer is refused
  // with ERROR_SHARING_VIOLATION. The file is therefore held sharing read only.
  const HANDLE reader =
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  ::CloseHandle(reader);
  const HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST(CreateWritableFileTest, ReplacesAndReportsFailure) {
  TempDir dir;
  const auto path = dir.Write("out.txt", "a much longer old content");
  // "new\r\n" stays 5 bytes on disk, so the written text is not translated at line endings.
  CreateWritableFile(path)->Write("new\r\n");
  EXPECT_EQ(std::filesystem::file_size(path), 5U);
  const auto bad = dir.path() / "no" / "out.txt";
  try {
    CreateWritableFile(bad);
    ADD_FAILURE() << "created in a missing folder";
  } catch (const EFCreateError& e) {
    const std::string text = e.what();
    EXPECT_EQ(
        text.rfind(
            "Cannot create file \"" + NativeToUtf8(bad.native()) + "\". ", 0),
        0U);
    EXPECT_NE(text.back(), '.');  // the system's full stop is removed
    EXPECT_NE(text.back(), '\n');
  }
}

TEST(GetAppVersionTest, ReadsTheVersionResource) {
  EXPECT_EQ(GetAppVersion(), "2.1.1");
}

// The failure is observed by running a probe program from this test binary's folder, one with no
// version resource, and reading what it printed.
TEST(GetAppVersionTest, NoResourceRaisesTheSystemError) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const auto probe =
      std::filesystem::path(self).parent_path() / BREVOLT_NO_VERSION_PROBE;
  const std::string command = "\"" + NativeToUtf8(probe.native()) + "\"";
  FILE* pipe = ::_popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 256> buffer{};
  // fgets takes at most 255 characters per call, so a longer line arrives in pieces that are
  // appended in order.
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
    out += buffer.data();
  ::_pclose(pipe);
  // Either of the two message openings is accepted.
  EXPECT_TRUE(out.rfind("EOSError: System Error.  Code: ", 0) == 0 ||
              out.rfind("EOSError: A call to an OS function failed", 0) == 0)
      << out;
}

}  // namespace
}  // namespace brevolt::platform
