// The walk by many threads against the walk by one: the same files and
// failures, in the same order, whatever the threads and the storage's pace.
#include "scan/folder_walk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brevolt/folder_walker.h"
#include "platform/paths.h"
#include "support/fake_lister.h"

namespace brevolt::scan {
namespace {

using test::File;
using test::Folder;
using test::N;

// What a walk tells, in order: "file PATH" and "cannot list BASE: WHY".
using Told = std::vector<std::string>;

std::string Text(const NativeString& native) {
  return platform::NativeToUtf8(native);
}

// A lister that records folders it cannot list, as the scan's reporting
// lister names them during a walk by one thread.
class Failures final : public DirectoryLister {
 public:
  Failures(DirectoryLister& real, Told& told) : real_(real), told_(told) {}
  std::unique_ptr<DirectorySearch> Open(const NativeString& base,
                                        std::string* whyNot) override {
    std::string why;
    auto search = real_.Open(base, &why);
    if (!search) told_.push_back("cannot list " + Text(base) + ": " + why);
    if (whyNot != nullptr) *whyNot = why;
    return search;
  }
  std::optional<FolderId> Identify(const NativeString& path) override {
    return real_.Identify(path);
  }

 private:
  DirectoryLister& real_;
  Told& told_;
};

Told WalkByOne(DirectoryLister& lister, const NativeString& root,
               bool descend) {
  Told told;
  Failures failures(lister, told);
  WalkFolder(
      root, ".WAV", descend,
      [&](const NativeString& base, const NativeString& name) {
        told.push_back("file " + Text(base + name));
      },
      {}, failures);
  return told;
}

struct Walked {
  Told told;
  int stopAfter = -1;  // files told before the walk is told to stop
};

Walked WalkByMany(DirectoryLister& lister, const NativeString& root,
                  bool descend, unsigned jobs,
                  std::chrono::microseconds pace = {}, int stopAfter = -1) {
  Walked walked;
  walked.stopAfter = stopAfter;
  int files = 0;
  FolderWalkCalls calls;
  calls.enter = [](const NativeString&) {};
  calls.notListed = [&](const NativeString& base, const std::string& why) {
    walked.told.push_back("cannot list " + Text(base) + ": " + why);
  };
  calls.emit = [&](FileResult& result) {
    walked.told.push_back("file " + Text(result.path));
    ++files;
  };
  calls.stopped = [&] { return stopAfter >= 0 && files >= stopAfter; };
  calls.inspect = [pace](FileToInspect file) {
    if (pace.count() > 0) std::this_thread::sleep_for(pace);
    FileResult result;
    result.path = std::move(file.path);
    result.nameAt = file.nameAt;
    return result;
  };
  WalkFolderInParallel(root, descend, jobs, Depth{}, lister, calls);
  return walked;
}

// A tree with what a walk must handle: files and folders interleaved in
// listing order, names left out (hidden, other extensions, dot entries), a
// folder of more entries than are listed at once (and more files than a
// walk checks before it starts threads), a folder that cannot be listed, a
// link to a folder met later and one back to the root.
test::FakeLister Tree(const NativeString& root) {
  test::FakeLister lister;
  const auto at = [&](const char* relative) {
    return root + platform::kPathSeparator + N(relative);
  };
  lister.SetIdentity(root, {1, 1});
  lister.AddFolder(
      root, {File(N(".")), File(N("a.wav")),
             Folder(N("link-to-takes"), attr::kDirectory | attr::kReparsePoint),
             Folder(N("day1")), File(N("notes.txt")), File(N("b.WAV")),
             Folder(N("locked")), File(N(".hidden.wav"), attr::kHidden),
             Folder(N("takes")), Folder(N("loop"))});
  lister.SetIdentity(at("link-to-takes"), {1, 5});
  lister.SetIdentity(at("takes"), {1, 5});
  lister.AddFolder(at("takes"), {File(N("t1.wav")), File(N("t2.wav"))});
  lister.SetIdentity(at("loop"), {1, 1});
  lister.SetIdentity(at("day1"), {1, 2});
  std::vector<DirEntry> many;
  for (int i = 0; i < 1500; ++i) {
    many.push_back(File(N("take" + std::to_string(i) + ".wav")));
    if (i % 250 == 7) many.push_back(Folder(N("sub" + std::to_string(i))));
  }
  lister.AddFolder(at("day1"), many);
  for (int i = 0; i < 1500; ++i) {
    if (i % 250 != 7) continue;
    const std::string sub = "day1/sub" + std::to_string(i);
    lister.SetIdentity(at(sub.c_str()),
                       {1, static_cast<std::uint64_t>(10 + i)});
    lister.AddFolder(at(sub.c_str()), {File(N("x.wav")), File(N("y.wav"))});
  }
  return lister;
}

TEST(WalkFolderInParallelTest, TellsWhatOneThreadTellsInItsOrder) {
  const NativeString root = N("/r");
  test::FakeLister lister = Tree(root);
  struct Case {
    const char* name;
    bool descend;
    unsigned jobs;
    std::chrono::microseconds pace;  // an inspection waits this long
  };
  for (const Case& c : std::vector<Case>{
           {"quick, two jobs", true, 2, {}},
           {"quick, many jobs", true, 64, {}},
           {"slow, many jobs", true, 64, std::chrono::microseconds(200)},
           {"slow, two jobs", true, 2, std::chrono::microseconds(200)},
           {"not descending", false, 8, {}}}) {
    SCOPED_TRACE(c.name);
    const Told expected = WalkByOne(lister, root, c.descend);
    ASSERT_GE(expected.size(), c.descend ? 1500U : 2U);
    EXPECT_EQ(WalkByMany(lister, root, c.descend, c.jobs, c.pace).told,
              expected);
  }
  EXPECT_EQ(lister.open_searches(), 0);
}

// A lister over another that makes one thread wait for another: it is
// slow to open `slow` (as a busy server is), and asking the identity of
// `held` waits until `awaited` has been opened.
class Staged final : public DirectoryLister {
 public:
  Staged(DirectoryLister& real, NativeString slow, NativeString held,
         NativeString awaited)
      : real_(real),
        slow_(std::move(slow)),
        held_(std::move(held)),
        awaited_(std::move(awaited)) {}
  std::unique_ptr<DirectorySearch> Open(const NativeString& base,
                                        std::string* whyNot) override {
    if (base == slow_)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
      const std::lock_guard lock(mutex_);
      if (base == awaited_) opened_ = true;
    }
    changed_.notify_all();
    return real_.Open(base, whyNot);
  }
  std::optional<FolderId> Identify(const NativeString& path) override {
    if (path == held_) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(5), [&] { return opened_; });
    }
    return real_.Identify(path);
  }

 private:
  DirectoryLister& real_;
  NativeString slow_, held_, awaited_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool opened_ = false;
};

// A folder reached by a link inside a folder slow to list, and again later
// in walk order by its own path: a thread lists it under the later path
// first (the link's identity is asked only once it has), yet it is told
// under the first, as one thread tells it, and once.
TEST(WalkFolderInParallelTest, AFolderMetTwiceIsToldUnderItsFirstPath) {
  const NativeString root = N("/r");
  const NativeString early = root + N("/early");
  const NativeString takes = root + N("/takes");
  test::FakeLister fake;
  fake.SetIdentity(root, {1, 1});
  fake.AddFolder(root, {Folder(N("early")), Folder(N("takes"))});
  fake.SetIdentity(early, {1, 2});
  fake.AddFolder(early,
                 {Folder(N("link"), attr::kDirectory | attr::kReparsePoint)});
  fake.SetIdentity(early + N("/link"), {1, 3});
  fake.SetIdentity(takes, {1, 3});
  fake.AddFolder(early + N("/link"), {File(N("t1.wav")), File(N("t2.wav"))});
  fake.AddFolder(takes, {File(N("t1.wav")), File(N("t2.wav"))});
  const NativeString sep(1, platform::kPathSeparator);
  const Told expected = WalkByOne(fake, root, true);
  ASSERT_EQ(expected.size(), 2U);
  Staged lister(fake, early + sep, early + N("/link") + sep, takes + sep);
  EXPECT_EQ(WalkByMany(lister, root, true, 4).told, expected);
  EXPECT_EQ(fake.open_searches(), 0);
}

// Counts the folder handles alive, as open descriptors would be.
class CountedHandles final : public DirectoryLister {
 public:
  explicit CountedHandles(DirectoryLister& real) : real_(real) {}
  std::unique_ptr<DirectorySearch> Open(const NativeString& base,
                                        std::string* whyNot) override {
    auto search = real_.Open(base, whyNot);
    if (!search) return nullptr;
    return std::make_unique<Search>(std::move(search), *this);
  }
  std::optional<FolderId> Identify(const NativeString& path) override {
    return real_.Identify(path);
  }
  [[nodiscard]] int Peak() const { return peak_; }
  [[nodiscard]] int Alive() const { return alive_; }

 private:
  class Handle final : public FolderHandle {
   public:
    explicit Handle(CountedHandles& counts) : counts_(counts) {
      const int now = ++counts_.alive_;
      int peak = counts_.peak_;
      while (now > peak && !counts_.peak_.compare_exchange_weak(peak, now)) {
      }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() override { --counts_.alive_; }

   private:
    CountedHandles& counts_;
  };
  class Search final : public DirectorySearch {
   public:
    Search(std::unique_ptr<DirectorySearch> real, CountedHandles& counts)
        : real_(std::move(real)), handle_(std::make_shared<Handle>(counts)) {}
    bool Next(DirEntry& entry) override { return real_->Next(entry); }
    std::shared_ptr<FolderHandle> Folder() override { return handle_; }

   private:
    std::unique_ptr<DirectorySearch> real_;
    std::shared_ptr<FolderHandle> handle_;
  };

  DirectoryLister& real_;
  std::atomic<int> alive_{0};
  std::atomic<int> peak_{0};
};

// A wide tree: the folders held open at once stay few, however many are
// listed ahead of the report and whatever the storage's pace.
TEST(WalkFolderInParallelTest, HoldsFewFoldersOpen) {
  const NativeString root = N("/r");
  test::FakeLister fake;
  std::vector<DirEntry> folders;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "f" + std::to_string(i);
    folders.push_back(Folder(N(name)));
    fake.AddFolder(root + N("/").append(N(name)),
                   {File(N("a.wav")), File(N("b.wav"))});
  }
  fake.AddFolder(root, folders);
  for (const auto pace :
       {std::chrono::microseconds(0), std::chrono::microseconds(100)}) {
    SCOPED_TRACE(pace.count());
    CountedHandles lister(fake);
    const Walked walked = WalkByMany(lister, root, true, 64, pace);
    EXPECT_EQ(walked.told.size(), 6000U);
    EXPECT_LE(lister.Peak(), 330);  // the parts listed ahead, and the jobs
    EXPECT_EQ(lister.Alive(), 0);
  }
}

// Told to stop, the walk tells no file after the one it was at.
TEST(WalkFolderInParallelTest, StopsWhereItIsTold) {
  const NativeString root = N("/r");
  test::FakeLister lister = Tree(root);
  const Told all = WalkByOne(lister, root, true);
  struct Case {
    int stopAfter;
    unsigned jobs;
    std::chrono::microseconds pace;
  };
  for (const Case& c :
       std::vector<Case>{{0, 4, {}},
                         {1, 4, {}},
                         {300, 4, {}},
                         {1300, 4, {}},
                         // Workers busy listing and inspecting when it is told.
                         {20, 64, std::chrono::microseconds(200)},
                         {900, 64, std::chrono::microseconds(200)}}) {
    const int stopAfter = c.stopAfter;
    SCOPED_TRACE(stopAfter);
    const Walked walked =
        WalkByMany(lister, root, true, c.jobs, c.pace, stopAfter);
    int files = 0;
    for (const std::string& line : walked.told) {
      if (line.rfind("file ", 0) == 0) ++files;
    }
    EXPECT_EQ(files, stopAfter);
    ASSERT_LE(walked.told.size(), all.size());
    EXPECT_TRUE(
        std::equal(walked.told.begin(), walked.told.end(), all.begin()));
  }
  EXPECT_EQ(lister.open_searches(), 0);
}

}  // namespace
}  // namespace brevolt::scan
