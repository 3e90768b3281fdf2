// The walker over a fake file system: order of calls, attribute filtering,
// stop requests and errors, each with every listing closed at the end.
#include "brevolt/folder_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_lister.h"

namespace brevolt {
namespace {

using test::FakeLister;
using test::File;
using test::Folder;
using test::N;

// Records every call the walker makes, in order.
class Recorder {
 public:
  // One string per call, in call order, so a test can compare the walk's exact sequence.
  std::vector<std::string> log;
  // Runs just after "pump" has been logged, so the last log entry is "pump" and the one before it
  // is the call that the pump followed.
  std::function<void()> afterPump;  // runs inside the message pump
  // Copied into the walker's abort flag at every poll, so setting it makes the very next poll ask
  // for a stop.
  bool stop = false;

  // The callbacks capture this, so a Recorder must outlive any walk it is used for.
  TFileCallback OnFile() {
    return [this](const std::filesystem::path& p) {
      Add("file " + p.generic_string());
    };
  }
  TFolderCallback OnFolder() {
    return [this](const std::filesystem::path& p) {
      Add("folder " + p.generic_string());
    };
  }
  TAbortCallback OnCheckAbort() {
    return [this](bool& s) {
      Add("poll");
      s = stop;
    };
  }
  TMessagePump Pump() {
    return [this] {
      Add("pump");
      if (afterPump) afterPump();
    };
  }

  void Walk(FakeLister& fs, std::string_view root, bool descend = true,
            const std::string& extension = ".WAV") {
    // Arguments go in the order root, extension, descend, file callback, folder callback, abort
    // callback, pump and lister.
    ScanFolder(N(root), extension, descend, OnFile(), OnFolder(),
               OnCheckAbort(), Pump(), fs);
  }

  // The log without polls and pumps.
  [[nodiscard]] std::vector<std::string> Calls() const {
    // Keeps only the file and folder calls, so tests can check what was reported without counting
    // polls and pumps.
    std::vector<std::string> calls;
    for (const auto& line : log) {
      if (line != "poll" && line != "pump") calls.push_back(line);
    }
    return calls;
  }

 private:
  void Add(std::string line) { log.push_back(std::move(line)); }
};

using Log = std::vector<std::string>;

TEST(ScanFolderTest, DepthFirstInListingOrderWithPollsAndPumps) {
  FakeLister fs;
  fs.AddFolder(N("R"), {Folder(N(".")), Folder(N("..")), File(N("a.wav")),
                        Folder(N("sub")), File(N("B.WAV"))});
  fs.AddFolder(N("R/sub"), {File(N("c.Wav"))});
  Recorder r;
  r.Walk(fs, "R");
  EXPECT_EQ(r.log, (Log{"poll", "poll", "poll", "file R/a.wav", "pump", "poll",
                        "folder R/", "pump", "poll", "file R/sub/c.Wav", "pump",
                        "poll", "file R/B.WAV", "pump"}));
  // Every listing that was opened has been closed again.
  EXPECT_EQ(fs.open_searches(), 0);
}

TEST(ScanFolderTest, ExtensionMatching) {
  FakeLister fs;
  // Only an exact final ".wav", in any letter case, matches: .bak after it, "wave", no dot, or an
  // accented letter in place of "a" do not, while the bare name ".wav" does.
  fs.AddFolder(N("R"), {File(N("a.wav")), File(N("b.WAV")), File(N("c.Wav")),
                        File(N("a.wav.bak")), File(N("a.wave")), File(N("wav")),
                        File(N(".wav")), File(N("x.w\xC3\xA1v"))});
  Recorder r;
  r.Walk(fs, "R");
  EXPECT_EQ(r.Calls(), (Log{"file R/a.wav", "file R/b.WAV", "file R/c.Wav",
                            "file R/.wav"}));

  Recorder noDot;
  noDot.Walk(fs, "R", true, "");
  // With an empty extension only the name without any dot matches.
  EXPECT_EQ(noDot.Calls(), (Log{"file R/wav"}));
}

TEST(ScanFolderTest, AttributeFiltering) {
  FakeLister fs;
  // The hidden and system entries (two files, two folders) are dropped outright. Temporary,
  // reparse-point, compressed and virtual files are polled but not reported, while compressed and
  // linked folders are still walked.
  fs.AddFolder(N("R"),
               {File(N("hidden.wav"), attr::kHidden),
                File(N("system.wav"), attr::kSystem | attr::kArchive),
                File(N("temp.wav"), attr::kTemporary),
                File(N("link.wav"), attr::kReparsePoint),
                File(N("packed.wav"), attr::kCompressed),
                File(N("virtual.wav"), attr::kVirtual),
                File(N("readonly.wav"), attr::kReadOnly | attr::kArchive),
                File(N("archive.wav"), attr::kArchive),
                Folder(N("hiddendir"), attr::kDirectory | attr::kHidden),
                Folder(N("systemdir"), attr::kDirectory | attr::kSystem),
                Folder(N("packeddir"), attr::kDirectory | attr::kCompressed),
                Folder(N("linkdir"), attr::kDirectory | attr::kReparsePoint)});
  // Each test folder holds a matching file, so a walked folder is plain from its file call.
  for (const char* dir :
       {"R/hiddendir", "R/systemdir", "R/packeddir", "R/linkdir"}) {
    fs.AddFolder(N(dir), {File(N("in.wav"))});
  }
  Recorder r;
  r.Walk(fs, "R");
  EXPECT_EQ(r.Calls(), (Log{"file R/readonly.wav", "file R/archive.wav",
                            "folder R/", "file R/packeddir/in.wav", "folder R/",
                            "file R/linkdir/in.wav"}));
  // Hidden and system entries are left out by the listing: no poll either.
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "poll"), 8 + 2);
}

// A folder whose name ends in .wav is handed to the file callback when not descending, but walked
// as a folder when descending.
TEST(ScanFolderTest, FolderWithTheExtension) {
  FakeLister fs;
  fs.AddFolder(N("R"), {Folder(N("Old.wav")), Folder(N("sub"))});
  fs.AddFolder(N("R/Old.wav"), {File(N("in.wav"))});
  fs.AddFolder(N("R/sub"), {File(N("s.wav"))});

  Recorder flat;
  flat.Walk(fs, "R", false);
  EXPECT_EQ(flat.Calls(), (Log{"file R/Old.wav"}));

  Recorder deep;
  deep.Walk(fs, "R", true);
  EXPECT_EQ(deep.Calls(), (Log{"folder R/", "file R/Old.wav/in.wav",
                               "folder R/", "file R/sub/s.wav"}));
}

TEST(ScanFolderTest, FoldersThatGiveNothing) {
  FakeLister fs;
  fs.AddFolder(N("R"), {Folder(N(".")), Folder(N(".."))});
  fs.AddFolder(N("H"), {File(N("a.wav"), attr::kHidden),
                        Folder(N("d"), attr::kDirectory | attr::kSystem)});
  fs.AddFolder(N("P"), {Folder(N("unlistable")), File(N("z.wav"))});

  Recorder empty;
  empty.Walk(fs, "R");
  // "." and ".." are polled and then ignored, so nothing else is called.
  EXPECT_EQ(empty.log, (Log{"poll", "poll"}));

  Recorder hidden;
  hidden.Walk(fs, "H");
  EXPECT_TRUE(hidden.log.empty());  // the search does not even start

  Recorder missing;
  missing.Walk(fs, "nowhere");
  // A root with no listing gives no call and no exception.
  EXPECT_TRUE(missing.log.empty());

  Recorder parent;
  parent.Walk(fs, "P");
  // A subfolder that cannot be listed still gets its folder call, and the walk goes on to z.wav.
  EXPECT_EQ(parent.Calls(), (Log{"folder P/", "file P/z.wav"}));
}

// A root given as "R/" yields exactly the same log as "R", polls and pumps included.
TEST(ScanFolderTest, TrailingSeparatorGivesTheSamePaths) {
  FakeLister fs;
  fs.AddFolder(N("R"), {Folder(N("s"))});
  fs.AddFolder(N("R/s"), {File(N("a.wav"))});
  Recorder plain;
  plain.Walk(fs, "R");
  Recorder trailing;
  trailing.Walk(fs, "R/");
  EXPECT_EQ(plain.log, trailing.log);
  EXPECT_EQ(plain.Calls(), (Log{"folder R/", "file R/s/a.wav"}));
}

// Three levels, two files in each: R/a.wav R/b.wav R/1/...
FakeLister Deep() {
  FakeLister fs;
  fs.AddFolder(N("R"), {File(N("a.wav")), Folder(N("1")), File(N("b.wav"))});
  fs.AddFolder(N("R/1"), {File(N("a.wav")), Folder(N("2")), File(N("b.wav"))});
  fs.AddFolder(N("R/1/2"), {File(N("a.wav")), File(N("b.wav"))});
  return fs;
}

// The first poll already asks for a stop, so nothing is reported and every opened listing is
// closed.
TEST(ScanFolderTest, StopStandingAtTheStart) {
  FakeLister fs = Deep();
  Recorder r;
  r.stop = true;
  r.Walk(fs, "R");
  EXPECT_EQ(r.log, (Log{"poll"}));
  EXPECT_EQ(fs.open_searches(), 0);
}

TEST(ScanFolderTest, StopDuringMessageProcessingEndsEveryLevel) {
  FakeLister fs = Deep();
  Recorder r;
  // The size check guards the size()-2 index, which names the call this pump followed.
  r.afterPump = [&] {
    if (r.log.size() > 1 && r.log[r.log.size() - 2] == "file R/1/2/a.wav")
      r.stop = true;
  };
  r.Walk(fs, "R");
  EXPECT_EQ(r.Calls(), (Log{"file R/a.wav", "folder R/", "file R/1/a.wav",
                            "folder R/1/", "file R/1/2/a.wav"}));
  // Each of the three levels polls once more and stops.
  EXPECT_EQ(std::count(r.log.end() - 3, r.log.end(), "poll"), 3);
  EXPECT_EQ(fs.open_searches(), 0);
}

// The stop comes after the folder call for R/1/2/, so that folder is still opened, but the next
// poll ends the walk before any of its entries is reported.
TEST(ScanFolderTest, StopRightAfterAFolderCallOpensItButVisitsNothing) {
  FakeLister fs = Deep();
  Recorder r;
  r.afterPump = [&] {
    if (r.log[r.log.size() - 2] == "folder R/1/") r.stop = true;
  };
  r.Walk(fs, "R");
  EXPECT_EQ(r.Calls(), (Log{"file R/a.wav", "folder R/", "file R/1/a.wav",
                            "folder R/1/"}));
  EXPECT_EQ(fs.opened().back(), N("R/1/2/"));
  EXPECT_EQ(fs.open_searches(), 0);
}

TEST(ScanFolderTest, AnErrorThreeLevelsDownClosesEverySearch) {
  FakeLister fs = Deep();
  int depthSeen = 0;
  const TFileCallback onFile = [&](const std::filesystem::path& p) {
    // Only R/1/2/a.wav contains "2/a.wav", so the throw happens at the deepest level with all
    // three searches open.
    if (p.generic_string().find("2/a.wav") != std::string::npos) {
      depthSeen = fs.open_searches();
      throw std::runtime_error("locked");
    }
  };
  // The exception leaves ScanFolder unchanged, and the searches are closed as it unwinds.
  EXPECT_THROW(ScanFolder(N("R"), ".WAV", true, onFile, {}, {}, {}, fs),
               std::runtime_error);
  EXPECT_EQ(depthSeen, 3);
  EXPECT_EQ(fs.open_searches(), 0);
}

// Empty callbacks are skipped, yet every folder is still opened in depth-first order, each path
// given with a trailing separator.
TEST(ScanFolderTest, EmptyCallbacksStillWalkTheTree) {
  FakeLister fs = Deep();
  ScanFolder(N("R"), ".WAV", true, {}, {}, {}, {}, fs);
  EXPECT_EQ(fs.opened(),
            (std::vector<NativeString>{N("R/"), N("R/1/"), N("R/1/2/")}));
}

// With both the file and folder callbacks empty, the pump is never called, not even for the three
// folders.
TEST(ScanFolderTest, FolderCallWithoutPumpWhenOnFolderIsEmpty) {
  FakeLister fs = Deep();
  int pumps = 0;
  ScanFolder(
      N("R"), ".WAV", true, {}, {}, {}, [&] { ++pumps; }, fs);
  EXPECT_EQ(pumps, 0);
}

// R/s/up has the same identity as R, so it still gets its folder call (the first "folder R/s/")
// but never.wav is not reported. R/s/side has its own identity and is walked.
TEST(ScanFolderTest, FolderLinksBackToAnAncestorAreNotWalked) {
  FakeLister fs;
  constexpr std::uint32_t kLink = attr::kDirectory | attr::kReparsePoint;
  fs.AddFolder(N("R"), {Folder(N("s"))});
  fs.AddFolder(N("R/s"), {Folder(N("up"), kLink), Folder(N("side"), kLink),
                          File(N("a.wav"))});
  fs.AddFolder(N("R/s/up"), {File(N("never.wav"))});
  fs.AddFolder(N("R/s/side"), {File(N("b.wav"))});
  fs.SetIdentity(N("R"), {1, 1});
  fs.SetIdentity(N("R/s"), {1, 2});
  fs.SetIdentity(N("R/s/up"), {1, 1});
  fs.SetIdentity(N("R/s/side"), {1, 3});
  Recorder r;
  r.Walk(fs, "R");
  EXPECT_EQ(r.Calls(), (Log{"folder R/", "folder R/s/", "folder R/s/",
                            "file R/s/side/b.wav", "file R/s/a.wav"}));
}

// Links that lead to one folder by several paths: the folder is walked
// once, under the path that reaches it first in the walk's order, and its
// files are handed over once.
TEST(ScanFolderTest, EachPhysicalFolderIsWalkedOnce) {
  // l1, takes, l2 and each of their deeper links share one identity. Only R/l1 is walked: its
  // deeper link and the later takes and l2 each get a folder call but are not entered. R/odd, with
  // no identity set, is walked.
  FakeLister fs;
  constexpr std::uint32_t kLink = attr::kDirectory | attr::kReparsePoint;
  fs.AddFolder(N("R"), {Folder(N("l1"), kLink), Folder(N("takes")),
                        Folder(N("l2"), kLink), Folder(N("odd"), kLink)});
  for (const char* path : {"R/l1", "R/takes", "R/l2"}) {
    fs.AddFolder(N(path), {File(N("a.wav")), Folder(N("deeper"), kLink)});
    fs.AddFolder(N(std::string(path) + "/deeper"), {File(N("b.wav"))});
    fs.SetIdentity(N(path), {1, 2});
    fs.SetIdentity(N(std::string(path) + "/deeper"), {1, 2});
  }
  // A folder without an identity cannot be told apart, so it is walked.
  fs.AddFolder(N("R/odd"), {File(N("c.wav"))});
  fs.SetIdentity(N("R"), {1, 1});
  Recorder r;
  r.Walk(fs, "R");
  EXPECT_EQ(r.Calls(),
            (Log{"folder R/", "file R/l1/a.wav", "folder R/l1/", "folder R/",
                 "folder R/", "folder R/", "file R/odd/c.wav"}));
}

}  // namespace
}  // namespace brevolt
