// Listings read ahead of the walk: the walk sees exactly what it would see
// without them, in the same order, however the reading ahead goes.
#include "cli/prefetching_lister.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brevolt/folder_walker.h"
#include "support/fake_lister.h"

namespace brevolt::cli {
namespace {

using test::FakeLister;
using test::File;
using test::Folder;
using test::N;

// A tree of `folders` folders with sub-folders, files, hidden entries and
// one folder that cannot be listed.
FakeLister Tree(int folders) {
  FakeLister fs;
  std::vector<DirEntry> root = {Folder(N(".")), Folder(N(".."))};
  for (int i = 0; i < folders; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    root.push_back(Folder(N(name)));
    fs.AddFolder(N("R/" + name),
                 {File(N("a.wav")), Folder(N("sub")), File(N("b.wav")),
                  Folder(N("hidden"), attr::kDirectory | attr::kHidden)});
    fs.AddFolder(N("R/" + name + "/sub"), {File(N("c.wav"))});
    fs.AddFolder(N("R/" + name + "/hidden"), {File(N("never.wav"))});
    fs.SetIdentity(N("R/" + name), {1, static_cast<std::uint64_t>(i + 2)});
  }
  root.push_back(Folder(N("locked")));
  root.push_back(File(N("top.wav")));
  fs.AddFolder(N("R"), root);
  return fs;
}

std::vector<std::string> Walk(DirectoryLister& lister) {
  std::vector<std::string> calls;
  ScanFolder(
      N("R"), ".WAV", true,
      [&](const std::filesystem::path& p) {
        calls.push_back("file " + p.generic_string());
      },
      [&](const std::filesystem::path& p) {
        calls.push_back("folder " + p.generic_string());
      },
      {}, {}, lister);
  return calls;
}

TEST(PrefetchingListerTest, TheWalkIsTheSameWithOrWithoutReadingAhead) {
  for (const int folders : {0, 1, 5, 300}) {
    SCOPED_TRACE(folders);
    FakeLister plain = Tree(folders);
    const std::vector<std::string> expected = Walk(plain);
    for (const unsigned threads : {0U, 1U, 4U}) {
      SCOPED_TRACE(threads);
      FakeLister fs = Tree(folders);
      PrefetchingLister lister(fs, threads, true, std::chrono::nanoseconds(0));
      EXPECT_EQ(Walk(lister), expected);
    }
  }
}

// A folder that cannot be listed gives the system's reason through the
// listings read ahead too.
TEST(PrefetchingListerTest, AFolderThatCannotBeListed) {
  FakeLister fs = Tree(3);
  PrefetchingLister lister(fs, 2, true, std::chrono::nanoseconds(0));
  Walk(lister);
  std::string why;
  EXPECT_EQ(lister.Open(N("R/locked/"), &why), nullptr);
  EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
}  // namespace brevolt::cli
