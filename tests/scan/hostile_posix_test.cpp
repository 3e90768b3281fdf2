// Hostile trees and files: special files, permissions, vanishing files,
// odd names, deep trees, huge sparse files, huge trees. Nothing may block,
// crash, grow without bound or write.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "brevolt/audio_file.h"
#include "brevolt/folder_walker.h"
#include "scan/scan_test_support.h"

namespace brevolt::scan {
namespace {

using test::TempDir;

// Result of one child process: status is its exit code, or -1 when it was killed by a signal or
// never started; maxRssKib is the peak resident size wait4 reports for it.
struct Child {
  int status = -1;
  std::string out;
  std::string err;
  long maxRssKib = 0;
};

// Rewinds first because the child wrote through a duplicate of this descriptor, which shares its
// file offset and leaves it at the end; without the lseek the first read would return 0. Reading
// stops at end of file or at the first failed read.
std::string ReadAll(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

// Runs brevolt-scan as a child process, as the user `uid` when given.
Child RunScanExecutable(std::vector<std::string> args, int uid = -1) {
  // As root, setpriv sets the real and effective user and group to uid and clears the
  // supplementary groups, so the scan keeps none of root's access; the one number serves as user
  // and as group.
  std::vector<std::string> argv;
  if (uid >= 0) {
    argv = {"setpriv", "--reuid=" + std::to_string(uid),
            "--regid=" + std::to_string(uid), "--clear-groups"};
  }
  argv.push_back(BREVOLT_SCAN_EXE);
  argv.insert(argv.end(), args.begin(), args.end());
  // Standard output comes through a pipe drained below, while standard error goes to an unnamed
  // temporary file, so a child writing much to both cannot block on a second pipe nobody reads.
  int out[2];
  if (::pipe(out) != 0) return {};
  FILE* err = std::tmpfile();
  const pid_t pid = ::fork();
  // In the child both streams are redirected and the unused read end closed; if execvp fails the
  // child exits with 127, which UnreadableFileAndFolder reads as not being able to run the scan.
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
    ::close(out[0]);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent closed its copy of the write end above, so the loop below sees end of file once the
  // child's copies close; left open, the loop would never end.
  Child child;
  std::array<char, 4096> buffer{};
  // Output is drained before waiting, so a child writing more than the pipe's buffer holds is not
  // left blocked in write while the parent blocks in wait4.
  for (ssize_t got; (got = ::read(out[0], buffer.data(), buffer.size())) > 0;) {
    child.out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  // wait4 fills usage for this child alone, so the peak size is not mixed with other children the
  // test has run.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  child.maxRssKib = usage.ru_maxrss;
  child.err = ReadAll(::fileno(err));
  std::fclose(err);
  return child;
}

// Runs a shell command line; `{scan}` stands for brevolt-scan. Standard
// error is captured with standard output.
Child RunShell(std::string command) {
  for (std::size_t at; (at = command.find("{scan}")) != std::string::npos;) {
    command.replace(at, 6, BREVOLT_SCAN_EXE);
  }
  Child child;
  // The subshell makes 2>&1 cover the whole line, pipelines, traps and redirections included;
  // popen reads standard output, which then carries both streams, and pclose gives the status of
  // the line's last command.
  FILE* pipe = ::popen(("(" + command + ") 2>&1").c_str(), "r");
  if (pipe == nullptr) return child;
  std::array<char, 4096> buffer{};
  for (std::size_t got;
       (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    child.out.append(buffer.data(), got);
  }
  const int status = ::pclose(pipe);
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return child;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> rows;
  for (const auto& line : Lines(text))
    rows.push_back(nlohmann::json::parse(line));
  return rows;
}

// A FIFO, a socket and, for root only since mknod of a device needs privilege, a character device
// sit beside one valid .wav, all with .wav names.
TEST(HostileTest, SpecialFilesAreNeverHandedOverNorOpened) {
  TempDir dir;
  dir.Write("a.wav", test::ValidWav());
  const auto fifo = dir.path() / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto socketPath = dir.path() / "sock.wav";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod((dir.path() / "dev.wav").c_str(), S_IFCHR | 0600,
                      makedev(1, 3)),
              0);
  }
  // With --all every file taken gives a row, so a single row for a.wav shows the special files
  // were left out of the walk.
  const Outcome walked =
      Scan({"-q", "--all", "-f", "jsonl", dir.path().string()});
  const auto rows = JsonLines(walked.out);
  ASSERT_EQ(rows.size(), 1U) << walked.out;
  EXPECT_EQ(rows[0]["path"], (dir.path() / "a.wav").string());

  // Given directly, a FIFO is not a file: a clear row, and no blocking open.
  const Outcome direct =
      Scan({"-q", "-f", "jsonl", fifo.string(), socketPath.string()});
  for (const auto& row : JsonLines(direct.out)) {
    EXPECT_EQ(row["code"], 1);
    EXPECT_EQ(row["reason"], "File doesn't exist");
  }
  ::close(sock);
}

// An unreadable file is an error row, an unreadable folder adds nothing.
// Root reads everything, so as root the scan runs as nobody.
TEST(HostileTest, UnreadableFileAndFolder) {
  TempDir dir;
  // The folder is opened to every user so that, run as uid 65534, the scan is stopped only by the
  // two entries locked below; closed holds a file that would add a row if it could be listed.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto locked = dir.Write("locked.wav", test::ValidWav());
  dir.Write("ok.wav", test::ValidWav());
  const auto closed = dir.Write("closed/inside.wav", "bad").parent_path();
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  std::filesystem::permissions(closed, std::filesystem::perms::none);
  // 65534 is the nobody of the comment above; -1 keeps the current user, who as non-root is
  // already stopped by the permissions.
  const int uid = ::geteuid() == 0 ? 65534 : -1;
  const Child child = RunScanExecutable(
      {"-q", "--all", "-f", "jsonl", dir.path().string()}, uid);
  if (child.status == 127)
    GTEST_SKIP() << "cannot run brevolt-scan as an unprivileged user";
  // Keyed by path, so row order does not matter; closed/inside.wav must not appear.
  std::map<std::string, std::string> status;
  for (const auto& row : JsonLines(child.out))
    status[row["path"]] = row["status"];
  EXPECT_EQ(status, (std::map<std::string, std::string>{
                        {locked.string(), "error"},
                        {(dir.path() / "ok.wav").string(), "ok"}}));
  EXPECT_EQ(child.status, kTrouble);
  EXPECT_EQ(child.err, "brevolt-scan: cannot list " + closed.string() +
                           ": Permission denied\n");
  // Restored so the temporary folder can be removed: deleting inside.wav needs write and search
  // permission on closed, which perms::none took away.
  std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
}

// The callback deletes each file before reading it, as if it vanished between listing and opening;
// the read must throw the missing-file error, and rows counts that it did once.
TEST(HostileTest, AFileThatVanishesAfterListing) {
  TempDir dir;
  dir.Write("gone.wav", test::ValidWav());
  int rows = 0;
  ScanFolder(dir.path(), ".WAV", true,
             [&](const std::filesystem::path& file) {
               std::filesystem::remove(file);
               TAudioInfo info;
               try {
                 ReadAudioInfo(info, file);
               } catch (const EWavFileError& e) {
                 ++rows;
                 EXPECT_EQ(e.ErrorCode(), 1);
                 EXPECT_EQ(e.Pos(), 0);
                 EXPECT_STREQ(e.what(), "File doesn't exist");
               }
             },
             {}, {});
  EXPECT_EQ(rows, 1);
}

TEST(HostileTest, NamesWithLineBreaksAndLongNames) {
  TempDir dir;
  const auto newline = dir.Write("new\nline.wav", "bad").string();
  const auto longName =
      dir.Write(std::string(251, 'n') + ".wav", "bad").string();
  const Outcome text = Scan({"-q", newline, longName});
  // Two lines for two files: the text format shows the break as \x0a, so the name stays on one
  // line.
  EXPECT_EQ(Lines(text.out).size(), 2U);
  EXPECT_NE(text.out.find("new\\x0aline.wav: damaged"), std::string::npos);
  const Outcome jsonl = Scan({"-q", "-f", "jsonl", newline});
  // JSON escapes the break itself, so parsing gives back the exact name; the list format below
  // writes the raw bytes, break included, then CRLF.
  EXPECT_EQ(nlohmann::json::parse(jsonl.out)["path"], newline);
  const Outcome list = Scan({"-q", "-f", "list", newline});
  EXPECT_EQ(list.out, newline + "\r\n");
}

TEST(HostileTest, TreeNestedToThePathLengthLimit) {
  TempDir dir;
  std::filesystem::path deep = dir.path();
  const std::string segment(200, 'd');
  while (deep.native().size() + segment.size() + 12 < PATH_MAX) deep /= segment;
  std::filesystem::create_directories(deep);
  std::ofstream(deep / "x.wav") << "bad";
  // Beyond the limit: a folder whose path the system cannot take.
  std::error_code tooLong;
  // The error goes to tooLong instead of being thrown; the single file below is expected either
  // way.
  std::filesystem::create_directories(deep / segment / segment, tooLong);
  std::vector<std::filesystem::path> files;
  ScanFolder(dir.path(), ".WAV", true,
             [&](const std::filesystem::path& file) { files.push_back(file); },
             {}, {});
  ASSERT_EQ(files.size(), 1U);
  EXPECT_EQ(files[0], deep / "x.wav");
}

// Sparse files: the sizes are real, the disk space is not.
std::filesystem::path SparseWav(const TempDir& dir, const char* name,
                                const std::string& head, std::uintmax_t size) {
  // Writes the header, then resize_file extends the file with zero bytes that, on a file system
  // with sparse files, take no disk blocks.
  const auto path = dir.Write(name, head);
  std::filesystem::resize_file(path, size);
  return path;
}

TEST(HostileTest, SparseFilesPastFourGiB) {
  TempDir dir;
  using test::ChunkHeader;
  using test::Le32;
  using test::Le64;
  const std::string fmt = test::Chunk("fmt ", test::PcmFormat());
  constexpr std::uintmax_t kExact = 4'294'967'303;  // 8 + 0xFFFFFFFF
  const auto exact = [&](const char* name, std::uintmax_t size) {
    // The 12-byte RIFF header, a 24-byte fmt chunk and the 8-byte data header make 44 bytes, so a
    // data size of kExact - 44, which still fits in 32 bits, ends exactly at the end of a
    // kExact-byte file.
    const auto dataSize = static_cast<std::uint32_t>(kExact - 44);
    return SparseWav(dir, name,
                     "RF64" + Le32(0xFFFFFFFF) + "WAVE" + fmt +
                         ChunkHeader("data", dataSize),
                     size);
  };
  TAudioInfo info;
  EXPECT_NO_THROW(ReadAudioInfo(info, exact("exact.wav", kExact)));
  EXPECT_EQ(info.datasize, static_cast<std::int64_t>(kExact - 44));
  try {
    // One byte shorter than the header promises: the reader throws code 7, placed at byte 8.
    ReadAudioInfo(info, exact("short.wav", kExact - 1));
    ADD_FAILURE() << "passed";
  } catch (const EWavFileError& e) {
    EXPECT_EQ(e.ErrorCode(), 7);
    EXPECT_EQ(e.Pos(), 8);
  }

  constexpr std::uint64_t kFiveGiB = 5ULL << 30;
  // ds64 holds the 64-bit RIFF size, counting all after the first 8 bytes (WAVE, the 36-byte ds64
  // chunk, the 24-byte fmt chunk, the data header and 5 GiB of data), then the 64-bit data size, a
  // zero sample count and an empty table.
  const std::string ds64 =
      test::Chunk("ds64", Le64(4 + 36 + 24 + 8 + kFiveGiB) + Le64(kFiveGiB) +
                              Le64(0) + Le32(0));
  // The data chunk's own size is 0xFFFFFFFF, so the 5 GiB must come from ds64; the data starts at
  // 12 + 36 + 24 + 8 = 80.
  const auto big = SparseWav(dir, "big.wav",
                             "RF64" + Le32(0xFFFFFFFF) + "WAVE" + ds64 + fmt +
                                 ChunkHeader("data", 0xFFFFFFFF),
                             12 + 36 + 24 + 8 + kFiveGiB);
  EXPECT_NO_THROW(ReadAudioInfo(info, big));
  EXPECT_EQ(info.datasize, static_cast<std::int64_t>(kFiveGiB));
  EXPECT_EQ(info.dataposition, 12 + 36 + 24 + 8);
}

// Memory does not grow with the tree: 10,000 and 100,000 files cost the
// same.
TEST(HostileTest, MemoryIndependentOfTheTreeSize) {
#ifdef BREVOLT_SANITIZED
  GTEST_SKIP() << "a sanitized build's memory is the sanitizer's";
#endif
  TempDir dir;
  const auto makeTree = [&](const char* name, int files) {
    const auto root = dir.MakeDir(name);
    for (int i = 0; i < files; ++i) {
      // Files go 1,000 to a folder: file i lives in folder i / 1000, created when i reaches a
      // multiple of 1000, so 100,000 files fill folders 0 to 99; every file is empty and so fails.
      const auto folder = root / std::to_string(i / 1000);
      if (i % 1000 == 0) std::filesystem::create_directory(folder);
      const int fd = ::open((folder / (std::to_string(i) + ".wav")).c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ::close(fd);
    }
    return root.string();
  };
  // One job compares the trees: with workers, how many start and how much
  // their allocator arenas keep depends on the machine's load (a few MiB
  // from run to run), which would hide a leak of tens of bytes a file. The
  // default jobs get the absolute bound.
  const std::string smallTree = makeTree("small", 10'000);
  const std::string largeTree = makeTree("large", 100'000);
  const Child small = RunScanExecutable({"-q", "-j1", "-f", "list", smallTree});
  const Child large = RunScanExecutable({"-q", "-j1", "-f", "list", largeTree});
  EXPECT_EQ(Lines(large.out).size(), 100'000U);
  // The large tree may use at most 1024 KiB more than the small one; over its 90,000 extra files
  // that allows under 12 bytes a file.
  EXPECT_LT(large.maxRssKib, small.maxRssKib + 1024)
      << small.maxRssKib << " KiB, then " << large.maxRssKib << " KiB";
  const Child defaultJobs = RunScanExecutable({"-q", "-f", "list", largeTree});
  EXPECT_EQ(Lines(defaultJobs.out).size(), 100'000U);
  EXPECT_LT(defaultJobs.maxRssKib, 32 * 1024);
}

struct Stamp {
  std::string bytes;
  struct timespec modified {};
  struct timespec accessed {};
};

TEST(HostileTest, AScanChangesNothing) {
  TempDir dir;
  std::filesystem::copy(BREVOLT_EXAMPLES_DIR, dir.path() / "examples",
                        std::filesystem::copy_options::recursive);
  std::map<std::string, Stamp> before;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // An access time in the past, so that a read would show.
    const struct timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ::utimensat(AT_FDCWD, entry.path().c_str(), past, 0);
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    // The stamp is taken after utimensat, so it holds the times just set: both access and
    // modification time at the same past second.
    before[entry.path().string()] = {std::move(bytes), info.st_mtim,
                                     info.st_atim};
  }
  Scan({"-q", "--all", dir.path().string()});
  for (const auto& [path, stamp] : before) {
    SCOPED_TRACE(path);
    struct stat info {};
    ::stat(path.c_str(), &info);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stamp.bytes);
    EXPECT_EQ(info.st_mtim.tv_sec, stamp.modified.tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, stamp.modified.tv_nsec);
    // Under the relatime mount option an access time not newer than the modification time is
    // updated by any read, so reading the file would move it.
    EXPECT_EQ(info.st_atim.tv_sec,
              1'000'000'000);  // O_NOATIME: not even read times
  }
}

// A report that cannot be written ends the scan with the output's name and
// the system's reason; a reader that went away is a quiet end.
TEST(HostileTest, ReportWriteFailures) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) {
    dir.Write("f" + std::to_string(i) + ".wav", "broken");
  }
  const std::string root = "'" + dir.path().string() + "'";
  struct Case {
    std::string command;
    std::string output;
  };
  // Standard output goes elsewhere in each case, so child.out is standard error alone: /dev/full
  // fails every write with ENOSPC, and >&- leaves descriptor 1 closed, so writes fail with EBADF.
  const std::vector<Case> cases = {
      {"{scan} -q -o /dev/full " + root,
       "brevolt-scan: cannot write /dev/full: No space left on device\n"},
      {"{scan} -q " + root + " >/dev/full",
       "brevolt-scan: cannot write standard output: No space left on "
       "device\n"},
      {"{scan} -q " + root + " >&-",
       "brevolt-scan: cannot write standard output: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Child child = RunShell(c.command);
    EXPECT_EQ(child.status, kTrouble);
    EXPECT_EQ(child.out, c.output);
  }
  // With SIGPIPE ignored the write fails with EPIPE: still no message.
  const Child piped = RunShell("trap '' PIPE; {scan} -q " + root +
                               " | (exec 0<&-; sleep 0.2); echo done");
  EXPECT_EQ(piped.out, "done\n");
}

// The pipeline the README shows.
TEST(HostileTest, ReadmePipelineWithNulEndedNames) {
  const std::string examples = std::string("'") + BREVOLT_EXAMPLES_DIR + "'";
  const Child list = RunShell("{scan} -q -f list " + examples);
  // -0 ends each name with NUL, which xargs -0 splits on, so names with spaces or breaks reach ls
  // whole; the scan's summary on standard error is discarded.
  const Child piped =
      RunShell("{scan} -0 " + examples + " 2>/dev/null | xargs -0 ls -l");
  EXPECT_EQ(piped.status, 0) << piped.out;
  EXPECT_GT(Lines(list.out).size(), 3U);
  // ls -l prints one line for each file named, so the counts match when every listed name reached
  // ls.
  EXPECT_EQ(Lines(piped.out).size(), Lines(list.out).size()) << piped.out;
}

// A hard link is the same file under another name: refused as the output.
TEST(HostileTest, AnOutputHardLinkedToAnInputIsRefused) {
  TempDir dir;
  const auto take = dir.Write("take.wav", test::ValidWav());
  const auto link = dir.path() / "report.txt";
  // report.txt is no .wav and has its own name, so only the file's identity can show it is
  // take.wav.
  std::filesystem::create_hard_link(take, link);
  const Outcome run = Scan({"-q", "-o", link.string(), take.string()});
  EXPECT_EQ(run.status, kTrouble);
  EXPECT_EQ(run.err, "brevolt-scan: will not write the report to " +
                         link.string() +
                         ": it is one of the files being scanned\n");
  std::ifstream in(take, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            test::ValidWav());
}

// Folder links that fan out: every physical folder is walked once, so every
// file is reported once, however many paths lead to it.
TEST(HostileTest, FolderLinksThatFanOut) {
  TempDir dir;
  std::filesystem::path level = dir.path() / "tree";
  // Each of three levels holds bad.wav; the first two also hold next and five links to it, so the
  // deepest file is reached by 6 × 6 = 36 paths, yet three lines are expected.
  for (int depth = 0; depth < 3; ++depth) {
    dir.Write(level / "bad.wav", "broken");
    if (depth < 2) {
      dir.MakeDir(level / "next");
      for (int i = 0; i < 5; ++i) {
        std::filesystem::create_directory_symlink(
            level / "next", level / ("link" + std::to_string(i)));
      }
    }
    level /= "next";
  }
  const Outcome run =
      Scan({"-q", "-f", "list", (dir.path() / "tree").string()});
  EXPECT_EQ(Lines(run.out).size(), 3U) << run.out;
}

}  // namespace
}  // namespace brevolt::scan
