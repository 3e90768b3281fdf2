// brevolt-scan --catalog and --shard as a user runs them: the executable
// under strace, and shards under GNU parallel. Skipped where the tool is
// missing.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "scan/scan_test_support.h"

namespace brevolt::scan {
namespace {

struct Shell {
  int status = -1;
  std::string out;
};

// Runs a shell command line in `dir`; `{scan}` stands for brevolt-scan,
// and the programs of this build come first on the PATH. Standard error is
// captured with standard output.
Shell RunIn(const std::filesystem::path& dir, std::string command) {
  for (std::size_t at; (at = command.find("{scan}")) != std::string::npos;) {
    command.replace(at, 6, BREVOLT_SCAN_EXE);
  }
  const std::string path =
      std::filesystem::path(BREVOLT_SCAN_EXE).parent_path().string() + ":" +
      std::filesystem::path(BREVOLT_CATALOG_EXE).parent_path().string();
  Shell shell;
  FILE* pipe = ::popen(("cd '" + dir.string() + "' && PATH='" + path +
                        "':\"$PATH\" && (" + command + ") 2>&1")
                           .c_str(),
                       "r");
  if (pipe == nullptr) return shell;
  std::array<char, 4096> buffer{};
  for (std::size_t got;
       (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    shell.out.append(buffer.data(), got);
  }
  const int status = ::pclose(pipe);
  shell.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return shell;
}

bool Have(const char* tool) {
  return RunIn(std::filesystem::temp_directory_path(),
               std::string("command -v ") + tool)
             .status == 0;
}

// A library of a few folders, beside a work folder for catalogs and output.
class CatalogProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int folder = 0; folder < 8; ++folder) {
      for (int file = 0; file < 3; ++file) {
        tree_.Write("lib/f" + std::to_string(folder) + "/t" +
                        std::to_string(file) + ".wav",
                    file == 2 ? "short" : test::ValidWav());
      }
    }
  }
  TempDir tree_;
};

// LeakSanitizer cannot run under ptrace, so a sanitized scanner is traced
// without it.
constexpr const char* kTraced =
    "ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=open,openat -o trace.log ";

TEST_F(CatalogProcessTest, ASecondScanOpensNoWavFile) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  ASSERT_EQ(RunIn(tree_.path(), "{scan} -q --catalog c.db lib").status,
            kSomeDamaged);
  const Shell traced =
      RunIn(tree_.path(),
            std::string(kTraced) +
                "{scan} -q --catalog c.db lib >/dev/null; cat trace.log");
  ASSERT_EQ(traced.status, 0) << traced.out;  // cat's status
  EXPECT_NE(traced.out.find("c.db"), std::string::npos) << traced.out;
  EXPECT_EQ(traced.out.find(".wav"), std::string::npos) << traced.out;
  // A changed file is opened again, and only that one.
  RunIn(tree_.path(), "touch -d '+1 minute' lib/f3/t0.wav");
  const Shell changed =
      RunIn(tree_.path(),
            std::string(kTraced) +
                "{scan} -q --catalog c.db lib >/dev/null; grep -c '\\.wav' "
                "trace.log; grep '\\.wav' trace.log | grep -c '\"t0.wav\"'");
  EXPECT_EQ(changed.out, "1\n1\n");
}

// One ext4 image attached through one loop device, then through another:
// the mount's device number changes, the file system does not, and the
// catalog serves every file. Needs root, loop devices and mkfs.ext4.
TEST_F(CatalogProcessTest, ADiskImageAttachedAgainKeepsItsRows) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching loop devices needs root";
  const Shell made = RunIn(tree_.path(),
                           "truncate -s 16M image && mkfs.ext4 -q -F image && "
                           "losetup -f --show image");
  const std::string first = made.out.substr(0, made.out.find('\n'));
  if (made.status != 0 || first.rfind("/dev/loop", 0) != 0) {
    GTEST_SKIP() << "no loop device here: " << made.out;
  }
  const Shell run =
      RunIn(tree_.path(),
            "set -e; mkdir m; second=''; "
            "trap 'umount m 2>/dev/null; losetup -d " +
                first +
                " $second 2>/dev/null' EXIT; "
                "mount " +
                first +
                " m; cp -r lib m/lib; "
                "{scan} -q --catalog c.db m/lib > /dev/null || test $? -eq 1; "
                "a=$(stat -c %d m/lib); umount m; "
                "second=$(losetup -f --show image); losetup -d " +
                first +
                "; mount $second m; "
                "b=$(stat -c %d m/lib); test \"$a\" != \"$b\"; "
                "{scan} -q -f jsonl --all --catalog c.db m/lib | "
                "grep -c '\"cached\": true'");
  if (run.status != 0 && run.out.find("mount:") != std::string::npos) {
    GTEST_SKIP() << "cannot mount here: " << run.out;
  }
  EXPECT_EQ(run.out, "24\n");
}

TEST_F(CatalogProcessTest, ShardsUnderGnuParallelMergeToOneFullRun) {
  if (!Have("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
  // The README's recipe with 3 shards, on this machine only (-S :).
  const std::string recipe =
      "mkdir -p catalogs parts; "
      "for k in $(seq 3); do touch catalogs/$k.db; done; "
      "parallel -S : --joblog scan.log --cleanup "
      "--transferfile catalogs/{}.db --return catalogs/{}.db "
      "--return parts/{}.jsonl "
      "'brevolt-scan -q -f jsonl --all --shard {}/3 --catalog catalogs/{}.db "
      "lib > parts/{}.jsonl; [ $? -le 1 ]' ::: $(seq 3) 2>/dev/null "
      "|| awk -F'\\t' 'NR > 1 && $7 != 0 {print \"shard \" $1 \" "
      "failed\"}' scan.log; ";
  const Shell shards =
      RunIn(tree_.path(),
            recipe +
                "cat parts/*.jsonl | sort > merged.jsonl; "
                "brevolt-scan -q -f jsonl --all lib | sort > full.jsonl; "
                "cmp merged.jsonl full.jsonl && wc -l < full.jsonl; "
                "brevolt-catalog merge archive.db catalogs/*.db 2>/dev/null; "
                "brevolt-scan -q -f jsonl --all --catalog archive.db lib | "
                "grep -c '\"cached\": true'");
  // Every file once, and the merged catalog serves a full scan.
  EXPECT_EQ(shards.out, "24\n24\n");
  // A shard that fails (a catalog that is not one) is named; damage found
  // (status 1) fails no shard.
  const Shell failed =
      RunIn(tree_.path(), "echo garbage > catalogs/2.db; " + recipe);
  EXPECT_EQ(failed.out, "shard 2 failed\n");
}

}  // namespace
}  // namespace brevolt::scan
