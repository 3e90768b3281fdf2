// The Win32 lister and the walker over it, with attributes set for real.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "brevolt/folder_walker.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace brevolt {
namespace {

using test::TempDir;

// ASSERT in a void helper ends only this helper on failure, not the calling test, though the
// failure is still recorded.
void SetAttributes(const std::filesystem::path& path, DWORD attributes) {
  ASSERT_TRUE(::SetFileAttributesW(path.c_str(), attributes)) << path.string();
}

std::vector<std::string> WalkedFiles(const std::filesystem::path& root,
                                     bool descend) {
  std::vector<std::string> files;
  ScanFolder(root, ".WAV", descend,
             [&](const std::filesystem::path& p) {
               // Paths are kept whole and converted to UTF-8, so the expected lists below include
               // the root.
               files.push_back(platform::NativeToUtf8(p.native()));
             },
             {}, {});
  std::sort(files.begin(), files.end());
  return files;
}

// The bits are the system's, so each is checked by mask. Other bits, such as archive, may be set
// as well.
TEST(Win32ListerTest, ReportsTheSystemsAttributes) {
  TempDir dir;
  SetAttributes(dir.Write("hidden.wav", "x"), FILE_ATTRIBUTE_HIDDEN);
  SetAttributes(dir.Write("system.wav", "x"), FILE_ATTRIBUTE_SYSTEM);
  SetAttributes(dir.Write("readonly.wav", "x"), FILE_ATTRIBUTE_READONLY);
  dir.MakeDir("sub");
  std::map<std::string, std::uint32_t> found;
  auto search =
      RealDirectoryLister().Open(dir.path().native() + L"\\", nullptr);
  ASSERT_NE(search, nullptr);
  DirEntry entry;
  while (search->Next(entry))
    found[platform::NativeToUtf8(entry.name)] = entry.attributes;
  EXPECT_NE(found["hidden.wav"] & attr::kHidden, 0U);
  EXPECT_NE(found["system.wav"] & attr::kSystem, 0U);
  EXPECT_NE(found["readonly.wav"] & attr::kReadOnly, 0U);
  EXPECT_NE(found["sub"] & attr::kDirectory, 0U);
  // Windows refuses to delete a read-only file, so the attribute is cleared before the test ends.
  SetAttributes(dir.path() / "readonly.wav", FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32WalkTest, AttributesDecideWhatIsHandedOver) {
  TempDir dir;
  const std::string root = platform::NativeToUtf8(dir.path().native());
  dir.Write("a.wav", "x");
  dir.Write("B.WAV", "x");
  SetAttributes(dir.Write("hidden.wav", "x"), FILE_ATTRIBUTE_HIDDEN);
  SetAttributes(dir.Write("system.wav", "x"), FILE_ATTRIBUTE_SYSTEM);
  SetAttributes(dir.Write("temp.wav", "x"), FILE_ATTRIBUTE_TEMPORARY);
  SetAttributes(dir.Write("readonly.wav", "x"), FILE_ATTRIBUTE_READONLY);
  dir.Write("Takes.WAV\\in.wav", "x");
  // The attribute is set on the folder, HiddenDir, so the walk skips the folder and the in.wav
  // inside it.
  SetAttributes(dir.Write("HiddenDir\\in.wav", "x").parent_path(),
                FILE_ATTRIBUTE_HIDDEN);
  // Non-ASCII folder and file names must come through as UTF-8 in the handed-over paths.
  dir.Write(L"caf\u00E9\\\u00E9t\u00E9.wav", "x");

  // Hidden and system files are left out and read-only ones are kept. The lists are written in
  // sorted order to match WalkedFiles.
  std::vector<std::string> deep = {
      root + "\\B.WAV", root + "\\Takes.WAV\\in.wav", root + "\\a.wav",
      root + "\\caf\xC3\xA9\\\xC3\xA9t\xC3\xA9.wav", root + "\\readonly.wav"};
  std::vector<std::string> flat = {root + "\\B.WAV", root + "\\Takes.WAV",
                                   root + "\\a.wav", root + "\\readonly.wav"};
  // Wine does not keep the temporary attribute; where it is kept, the file
  // is left out like the hidden and system ones.
  if ((::GetFileAttributesW((dir.path() / "temp.wav").c_str()) &
       FILE_ATTRIBUTE_TEMPORARY) == 0) {
    for (auto* list : {&deep, &flat}) {
      list->push_back(root + "\\temp.wav");
      // WalkedFiles sorts its result, so each list is sorted again after temp.wav is appended.
      std::sort(list->begin(), list->end());
    }
  }
  EXPECT_EQ(WalkedFiles(dir.path(), true), deep);
  EXPECT_EQ(WalkedFiles(dir.path(), false), flat);
  // With and without the trailing separator the paths are the same.
  EXPECT_EQ(WalkedFiles(dir.path().native() + L"\\", true),
            WalkedFiles(dir.path(), true));
  SetAttributes(dir.path() / "readonly.wav", FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32WalkTest, FileLinksAreNotHandedOver) {
  TempDir dir;
  const auto target = dir.Write("real.wav", "x");
  // Making a symbolic link may be refused without the right privilege, and the test is then
  // skipped.
  if (!::CreateSymbolicLinkW((dir.path() / "link.wav").c_str(), target.c_str(),
                             0)) {
    GTEST_SKIP() << "this system makes no symbolic links here";
  }
  const auto files = WalkedFiles(dir.path(), true);
  // Only the link's target is handed over, never the link itself.
  EXPECT_EQ(
      files,
      (std::vector<std::string>{platform::NativeToUtf8(target.native())}));
}

}  // namespace
}  // namespace brevolt
