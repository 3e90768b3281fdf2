// The POSIX lister and the walker over it on a real temporary tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "brevolt/folder_walker.h"
#include "support/temp_dir.h"

namespace brevolt {
namespace {

using test::TempDir;

// Lists a folder through the real lister and maps each name to its attribute bits. A failed open
// is recorded as a test failure, and the map then stays empty because the loop checks search
// before reading.
std::map<std::string, std::uint32_t> ListWithAttributes(
    const std::filesystem::path& dir) {
  std::map<std::string, std::uint32_t> found;
  auto search = RealDirectoryLister().Open(dir.native() + "/", nullptr);
  EXPECT_NE(search, nullptr);
  DirEntry entry;
  while (search && search->Next(entry)) found[entry.name] = entry.attributes;
  return found;
}

TEST(PosixListerTest, AttributeBits) {
  TempDir dir;
  dir.Write("a.wav", "x");
  dir.Write(".hidden.wav", "x");
  dir.Write("._resource.wav", "x");
  dir.MakeDir("sub");
  dir.MakeDir(".git");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.wav").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.path() / "a.wav",
                                  dir.path() / "filelink.wav");
  std::filesystem::create_symlink(dir.path() / "sub", dir.path() / "dirlink");
  std::filesystem::create_symlink(dir.path() / "gone",
                                  dir.path() / "dangling.wav");

  const auto found = ListWithAttributes(dir.path());
  // POSIX entries are given Windows-style bits. A leading dot means hidden, which includes "._"
  // files and ".git", while "." and ".." are plain directories. A FIFO is marked system, and every
  // link is a reparse point. A link to a folder is also a directory, and a dangling link is also
  // marked system.
  const std::map<std::string, std::uint32_t> expected = {
      {".", attr::kDirectory},
      {"..", attr::kDirectory},
      {"a.wav", attr::kNormal},
      {".hidden.wav", attr::kNormal | attr::kHidden},
      {"._resource.wav", attr::kNormal | attr::kHidden},
      {"sub", attr::kDirectory},
      {".git", attr::kDirectory | attr::kHidden},
      {"fifo.wav", attr::kSystem},
      {"filelink.wav", attr::kReparsePoint},
      {"dirlink", attr::kReparsePoint | attr::kDirectory},
      {"dangling.wav", attr::kReparsePoint | attr::kSystem},
  };
  EXPECT_EQ(found, expected);
}

TEST(PosixListerTest, MissingOrNonFolderDoesNotOpen) {
  TempDir dir;
  const auto file = dir.Write("f.wav", "x");
  std::string why;
  // A regular file followed by "/" does not open, and why receives the system's text for the
  // failure. Each failed Open replaces the text in why.
  EXPECT_EQ(RealDirectoryLister().Open(file.native() + "/", &why), nullptr);
  EXPECT_EQ(why, "Not a directory");
  EXPECT_EQ(RealDirectoryLister().Open(dir.path().native() + "/missing/", &why),
            nullptr);
  EXPECT_EQ(why, "No such file or directory");
}

// An open listing tells its folder's identity as a lookup by path does, also
// when it was reached through a link; another folder's differs.
TEST(PosixListerTest, AnOpenListingKnowsItsFolder) {
  TempDir dir;
  const auto a = dir.MakeDir("a");
  const auto b = dir.MakeDir("b");
  std::filesystem::create_directory_symlink(a, dir.path() / "link");
  DirectoryLister& lister = RealDirectoryLister();
  // Identify takes the path without a trailing separator. Its result is the reference each listing
  // below must match.
  const auto byPath = lister.Identify(a.native());
  ASSERT_TRUE(byPath.has_value());
  // The folder is opened directly and through a link, and both must report the same identity. The
  // identity is therefore that of the folder reached, not of the path used.
  for (const auto& folder : {a, dir.path() / "link"}) {
    SCOPED_TRACE(folder.string());
    const auto search = lister.Open(folder.native() + "/", nullptr);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->Identity(), byPath);
  }
  // A different folder must give a different identity.
  EXPECT_NE(lister.Open(b.native() + "/", nullptr)->Identity(), byPath);
}

// Runs ScanFolder for .WAV, with or without descent. Each handed-over path is collected relative
// to root with forward slashes.
std::vector<std::string> WalkedFiles(const std::filesystem::path& root,
                                     bool descend) {
  std::vector<std::string> files;
  // The extension filter ignores case: "a.wav", "B.WAV" and "c.Wav" all pass.
  ScanFolder(root, ".WAV", descend,
             [&](const std::filesystem::path& p) {
               files.push_back(p.lexically_relative(root).generic_string());
             },
             {}, {});
  // The listing's own order is the file system's.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(PosixWalkTest, RealTree) {
  TempDir dir;
  dir.Write("a.wav", "x");
  dir.Write("B.WAV", "x");
  dir.Write("notes.txt", "x");
  dir.Write(".hidden/in.wav", "x");
  dir.Write(".dot.wav", "x");
  dir.Write("sub/deep/c.Wav", "x");
  dir.Write("Takes.WAV/take1.wav", "x");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.wav").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.path() / "a.wav",
                                  dir.path() / "link.wav");
  // A link to a folder is walked; the folder it leads to is not in the tree
  // otherwise, since each folder is walked only once.
  TempDir elsewhere;
  elsewhere.Write("deep/c.Wav", "x");
  std::filesystem::create_symlink(elsewhere.path(), dir.path() / "sublink");
  std::filesystem::create_symlink(dir.path(), dir.path() / "sub" / "loop");

  // With descent, the hidden folder and the dot file are skipped, and so are the FIFO and the link
  // to a file. The folder Takes.WAV is entered rather than handed over. The files under sublink
  // are reached, and the loop back to root adds nothing.
  EXPECT_EQ(WalkedFiles(dir.path(), true),
            (std::vector<std::string>{"B.WAV", "Takes.WAV/take1.wav", "a.wav",
                                      "sub/deep/c.Wav", "sublink/deep/c.Wav"}));
  // Without descent, the folder Takes.WAV is handed over because its name ends in .WAV, and no
  // folder is entered.
  EXPECT_EQ(WalkedFiles(dir.path(), false),
            (std::vector<std::string>{"B.WAV", "Takes.WAV", "a.wav"}));
}

TEST(PosixWalkTest, MutualLinkLoopEnds) {
  TempDir dir;
  dir.Write("a/x.wav", "x");
  dir.Write("b/y.wav", "x");
  std::filesystem::create_symlink(dir.path() / "b", dir.path() / "a" / "to_b");
  std::filesystem::create_symlink(dir.path() / "a", dir.path() / "b" / "to_a");
  // Each folder is walked once, under whichever path the listing order
  // reaches first, so each file comes once.
  std::vector<std::string> names;
  // The path to each file depends on which link is reached first, so only file names are compared.
  for (const auto& file : WalkedFiles(dir.path(), true)) {
    names.push_back(std::filesystem::path(file).filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x.wav", "y.wav"}));
}

}  // namespace
}  // namespace brevolt
