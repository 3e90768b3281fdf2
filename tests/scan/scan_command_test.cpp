// brevolt-scan run in-process on small fixture trees.
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "brevolt/errors.h"
#include "cli/output_file.h"
#include "platform/files.h"
#include "scan/scan_test_support.h"
#include "support/fake_lister.h"

namespace brevolt::scan {

using cli::OutputFile;
namespace {

TEST_F(ScanCommandTest, TextFormat) {
  // Without --all the text format shows only damaged files, and kSomeDamaged says one was found.
  const Outcome run = Scan({"-q", ok_, bad_});
  EXPECT_EQ(run.status, kSomeDamaged);
  EXPECT_EQ(run.out,
            bad_ + ": damaged: code 6 at byte 8: No \"RIFF\" or \"RF64\" ID\n");
  EXPECT_EQ(run.err, "");

  const Outcome all = Scan({"-q", "--all", ok_});
  EXPECT_EQ(all.status, kAllPassed);
  EXPECT_EQ(all.out,
            ok_ + ": ok: PCM, 2 ch, 48000 Hz, 24 bit, data at 44, 4 bytes\n");
}

TEST_F(ScanCommandTest, JsonlFormat) {
  const Outcome run = Scan({"-q", "--all", "-f", "jsonl", ok_, bad_});
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2U);
  // The first row is compared as text to pin key order and spacing; the path goes through
  // nlohmann's dump so it is escaped the same way.
  EXPECT_EQ(lines[0],
            "{\"path\": " + nlohmann::json(ok_).dump() +
                ", \"status\": \"ok\", \"format\": \"PCM\", \"channels\": 2, "
                "\"sample_rate\": 48000, \"bits\": 24, \"data_position\": 44, "
                "\"data_size\": 4}");
  // The second is parsed, so only its keys and values are compared.
  const auto damaged = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(damaged,
            (nlohmann::json{{"path", bad_},
                            {"status", "damaged"},
                            {"code", 6},
                            {"position", 8},
                            {"reason", "No \"RIFF\" or \"RF64\" ID"}}));
}

TEST_F(ScanCommandTest, CsvFormat) {
  // A name with a comma and quotes: its CSV field is wrapped in double quotes, and a reason
  // holding quotes doubles each of them.
  const std::string comma = dir_.Write("a,'b'.wav", "x").string();
  const Outcome run = Scan({"-q", "-f", "csv", bad_, comma});
  EXPECT_EQ(run.out,
            "path,status,code,position,reason\r\n" + bad_ +
                ",damaged,6,8,\"No \"\"RIFF\"\" or \"\"RF64\"\" ID\"\r\n\"" +
                comma + "\",damaged,5,0,File too small\r\n");
}

TEST_F(ScanCommandTest, ListFormatIsTheWindowsFailureList) {
  // The list format names only failing files, even with --all, each ended by CRLF.
  const Outcome run = Scan({"-q", "-f", "list", "--all", ok_, bad_, cut_});
  EXPECT_EQ(run.out, bad_ + "\r\n" + cut_ + "\r\n");
}

// A folder that cannot be listed, shown with a made-up tree (root reads
// every real folder): it is named, the scan goes on, and the status says
// the scan was incomplete.
TEST_F(ScanCommandTest, AFolderThatCannotBeListedIsNamedAndTheScanGoesOn) {
  test::FakeLister lister;
  // The fake folder locked has no listing of its own; the expected message shows listing it fails
  // with No such file or directory.
  lister.AddFolder(dir_.path().native(), {test::File(test::N("ok.wav")),
                                          test::Folder(test::N("locked")),
                                          test::File(test::N("bad.wav"))});
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  cli::Console console{in, out, err};
  const int status = RunScan({"-q", "-f", "list", Root()}, console, lister);
  EXPECT_EQ(status, kTrouble);
  // bad.wav, listed after locked, is still reported; ok.wav passes and so is not listed.
  EXPECT_EQ(out.str(), bad_ + "\r\n");
  const std::string locked = (dir_.path() / "locked").string();
  EXPECT_EQ(err.str(), "brevolt-scan: cannot list " + locked +
                           ": No such file or directory\n");
}

TEST_F(ScanCommandTest, WalksFoldersAndHonoursNoRecurse) {
  Outcome deep = Scan({"-q", "-f", "list", Root()});
  auto lines = Lines(deep.out);
  // Sorted because order is not checked here; each line keeps the CR of its CRLF.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{bad_ + "\r", cut_ + "\r"}));

  const Outcome flat = Scan({"-q", "-f", "list", "-R", Root()});
  // With -R only files directly in Root() are scanned, so cut_ lies in a sub-folder.
  EXPECT_EQ(flat.out, bad_ + "\r\n");
}

// Enough files that a scan goes past the files it inspects itself and
// hands runs of them to workers, over several folders.
TEST_F(ScanCommandTest, OutputIsTheSameForAnyNumberOfJobs) {
  // 2,600 files spread over many0 to many3 by i % 4, with every seventh (i % 7 == 0) broken.
  for (int i = 0; i < 2'600; ++i) {
    const std::string name =
        "many" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".wav";
    dir_.Write(name, i % 7 == 0 ? std::string("broken") : test::ValidWav());
  }
  // A file named before the folder comes first; a shard takes the same
  // files whatever the jobs.
  for (const std::vector<std::string>& shard :
       {std::vector<std::string>{}, {"--shard", "1/2"}, {"--shard", "2/2"}}) {
    SCOPED_TRACE(shard.empty() ? "whole" : shard[1]);
    const auto args = [&](const char* jobs) {
      std::vector<std::string> all{"-q", "--all", "-f", "jsonl", "-j", jobs};
      all.insert(all.end(), shard.begin(), shard.end());
      all.push_back(ok_);
      all.push_back(Root());
      return all;
    };
    const Outcome one = Scan(args("1"));
    if (shard.empty()) {
      // 2,604 rows: the 2,600 new files, the three already under Root(), and ok_ once more for
      // being named on its own.
      EXPECT_EQ(Lines(one.out).size(), 2'604U);
    }
    for (const char* jobs : {"2", "8", "64"}) {
      SCOPED_TRACE(jobs);
      const Outcome many = Scan(args(jobs));
      // Output and status from 2, 8 and 64 jobs must match one job byte for byte, shard or not.
      EXPECT_EQ(one.out, many.out);
      EXPECT_EQ(one.status, many.status);
    }
  }
}

TEST_F(ScanCommandTest, PathsFromAFileAndFromStandardInput) {
  // The list holds a CRLF line, a blank line and an LF line; the two names come out and the blank
  // line adds nothing.
  const auto list = dir_.Write("list.txt", bad_ + "\r\n\n" + cut_ + "\n");
  const Outcome fromFile =
      Scan({"-q", "-f", "list", "--files-from", list.string()});
  EXPECT_EQ(fromFile.out, bad_ + "\r\n" + cut_ + "\r\n");
  const Outcome fromStdin =
      Scan({"-q", "-f", "list", "--files-from", "-", ok_}, cut_ + "\n");
  EXPECT_EQ(fromStdin.out, cut_ + "\r\n");
}

TEST_F(ScanCommandTest, DirectPathsGetTheReadersOwnRows) {
  const std::string missing = (dir_.path() / "missing.wav").string();
  const std::string notWav = (dir_.path() / "notes.txt").string();
  // Named directly, a missing file and a non-.wav file each get the reader's own code and reason
  // instead of being skipped.
  const Outcome run = Scan({"-q", missing, notWav});
  EXPECT_EQ(run.out,
            missing + ": damaged: code 1 at byte 0: File doesn't exist\n" +
                notWav +
                ": damaged: code 4 at byte 0: No \".WAV\" extension\n");
}

TEST_F(ScanCommandTest, ExitStatusesAndSummary) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Every usage error, an empty argument list included, gives kTrouble; a damaged file alone gives
  // kSomeDamaged.
  for (const Case& c : std::vector<Case>{
           {{ok_}, kAllPassed},
           {{ok_, bad_}, kSomeDamaged},
           {{}, kTrouble},
           {{"--bogus", ok_}, kTrouble},
           {{"-j", "0", ok_}, kTrouble},
           {{"-f", "xml", ok_}, kTrouble},
           {{"--files-from", (dir_.path() / "nope").string(), ok_},
            kTrouble}}) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Scan(c.args).status, c.status);
  }
  // Without -q the summary goes to standard error.
  const Outcome run = Scan({ok_, bad_});
  EXPECT_NE(
      run.err.find("brevolt-scan: 2 files checked, 1 damaged, 0 unreadable, "),
      std::string::npos)
      << run.err;
}

TEST_F(ScanCommandTest, VersionAndHelp) {
  EXPECT_EQ(Scan({"--version"}).out, "brevolt-scan 2.1.1\n");
  const Outcome help = Scan({"--help"});
  EXPECT_EQ(help.status, kAllPassed);
  EXPECT_NE(help.out.find("--files-from"), std::string::npos);
}

TEST_F(ScanCommandTest, OutputFile) {
  // The target already holds 500 bytes; afterwards it holds only the report, so it was truncated.
  const auto target = dir_.Write("report.txt", std::string(500, 'o'));
  const Outcome run = Scan({"-q", "-f", "list", "-o", target.string(), bad_});
  EXPECT_EQ(run.out, "");
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bad_ + "\r\n");

  const std::string nowhere =
      (dir_.path() / "no" / "such" / "report.txt").string();
  const Outcome failed = Scan({"-o", nowhere, bad_});
  EXPECT_EQ(failed.status, kTrouble);
  // rfind at 0 checks only the start: the system's reason follows.
  EXPECT_EQ(failed.err.rfind(
                "brevolt-scan: Cannot create file \"" + nowhere + "\". ", 0),
            0U)
      << failed.err;
}

TEST_F(ScanCommandTest, InterruptStopsTheWalk) {
  // The flag is set before the scan starts, so the walk stops at once, writing nothing and
  // returning kInterrupted.
  const std::atomic<bool> interrupted{true};
  const Outcome run = Scan({"-q", Root()}, "", &interrupted);
  EXPECT_EQ(run.status, kInterrupted);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace brevolt::scan

namespace brevolt::scan {
namespace {

// On a terminal the status line is drawn, then cleared before the summary;
// -q draws nothing at all.
TEST_F(ScanCommandTest, ProgressLineOnATerminal) {
  const auto run = [&](const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Console console{in, out, err, true, 60, nullptr};
    RunScan(args, console);
    // Only standard error is returned, where the progress line and the summary go.
    return err.str();
  };
  const std::string shown = run({Root()});
  // \r returns to the line's start and \x1b[K erases to its end; the error text opens with that
  // clear.
  EXPECT_EQ(shown.rfind("\r\x1b[K", 0), 0U) << shown;
  EXPECT_NE(shown.find(" checked, "), std::string::npos);
  // The summary counts the three files under Root(), two of them damaged, and follows the same
  // clear.
  const auto summary = shown.find(
      "\r\x1b[Kbrevolt-scan: 3 files checked, 2 damaged, 0 unreadable, ");
  EXPECT_NE(summary, std::string::npos) << shown;
  EXPECT_EQ(run({"-q", Root()}), "");
}

// The report never overwrites what it reports on: an output that is an
// input (by identity, whatever its spelling) or a .wav file in a folder
// being walked is refused before anything is created.
TEST_F(ScanCommandTest, AnOutputThatIsAnInputIsRefused) {
  const std::string before = test::ValidWav();
  // ok_ spelled through . and sub/.., naming the same file.
  const std::string dotted =
      (dir_.path() / "." / "sub" / ".." / "ok.wav").string();
  const std::string inRoot = (dir_.path() / "new.wav").string();
  const std::string inSub = (dir_.path() / "sub" / "new.wav").string();
  const std::string text = (dir_.path() / "report.txt").string();
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> inputs;
    bool refused;
  };
  // Refused: the output is an input, or a .wav in a folder being walked; allowed: a folder -R does
  // not enter, or a name not ending .wav.
  const std::vector<Case> cases = {
      {"the same name", ok_, {ok_}, true},
      {"another spelling", dotted, {bad_, ok_}, true},
      {"a new .wav in a walked folder", inRoot, {Root()}, true},
      {"a .wav in a walked sub-folder", inSub, {Root()}, true},
      {"a sub-folder that -R leaves alone", inSub, {"-R", Root()}, false},
      {"a report that is no .wav", text, {Root()}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-q", "-o", c.output};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    const Outcome run = Scan(args);
    if (c.refused) {
      EXPECT_EQ(run.status, kTrouble);
      EXPECT_EQ(
          run.err.rfind(
              "brevolt-scan: will not write the report to " + c.output, 0),
          0U)
          << run.err;
    } else {
      EXPECT_NE(run.status, kTrouble) << run.err;
    }
  }
  // No refused output was created, and ok_ keeps its bytes.
  EXPECT_FALSE(std::filesystem::exists(inRoot));
  std::ifstream in(ok_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

// A standard output whose writes fail with the system's reason.
class FullDevice final : public platform::WritableFile {
 public:
  // Counts every write and fails each one with EWriteError, as a full disk would.
  explicit FullDevice(int& writes) : writes_(writes) {}
  void Write(std::string_view /*bytes*/) override {
    ++writes_;
    throw EWriteError("Stream write error", "No space left on device");
  }

 private:
  int& writes_;
};

TEST_F(ScanCommandTest, AFailedWriteEndsTheScanAtOnce) {
  for (int i = 0; i < 40; ++i) {
    dir_.Write("many/f" + std::to_string(i) + ".wav", "broken");
  }
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    int writes = 0;
    OutputFile device(std::make_unique<FullDevice>(writes));
    std::ostream out(&device);
    std::istringstream in;
    std::ostringstream err;
    Console console{in, out, err, false, 80, nullptr};
    const int status = RunScan({"-j", jobs, Root()}, console);
    EXPECT_EQ(status, kTrouble);
    // One write only, with one job or eight: after the first failure nothing more is tried.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(err.str(),
              "brevolt-scan: cannot write standard output: No space left on "
              "device\n");
  }
}

// With standard output and standard error on one terminal, every row
// starts on a line of its own, never after the progress text.
TEST_F(ScanCommandTest, RowsAreNeverGluedToTheProgressLine) {
  for (int i = 0; i < 30; ++i) {
    dir_.Write("many/f" + std::to_string(i) + ".wav", "broken");
  }
  std::istringstream in;
  std::ostringstream screen;
  // Both streams share one buffer, as they would share a terminal.
  Console console{in, screen, screen, true, 200, nullptr, true};
  RunScan({"-j", "1", Root()}, console);
  const std::string text = screen.str();
  // " files/s" shows the progress line was drawn, so the check below is not vacuous.
  ASSERT_NE(text.find(" files/s"), std::string::npos) << text;
  std::size_t rows = 0;
  for (std::size_t at = text.find(": damaged: "); at != std::string::npos;
       at = text.find(": damaged: ", at + 1)) {
    // What stands on the row's line before its path, after any sequence
    // that cleared the line, must be nothing.
    const std::size_t newline = text.rfind('\n', at);
    // The text from the last line break before the row up to the row itself.
    const std::string line =
        text.substr(newline == std::string::npos ? 0 : newline + 1,
                    at - (newline == std::string::npos ? 0 : newline + 1));
    const std::size_t cleared = line.rfind("\x1b[K");
    const std::string before =
        cleared == std::string::npos ? line : line.substr(cleared + 3);
    // After any \x1b[K clear, the line must start with the row's path, which lies under Root().
    EXPECT_EQ(before.rfind(Root(), 0), 0U) << line;
    ++rows;
  }
  // 32 rows: the 30 new broken files plus bad_ and cut_ from the fixture.
  EXPECT_EQ(rows, 32U);
}

TEST_F(ScanCommandTest, UsageErrorsInTheToolsOwnVoice) {
  // Every usage error ends with this hint, and nothing goes to standard output.
  const std::string hint = "Try 'brevolt-scan --help' for more information.\n";
  const auto empty = dir_.Write("empty.txt", "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-f", "bogus", ok_},
       "brevolt-scan: unknown format 'bogus': choose text, jsonl, csv or "
       "list\n"},
      {{"-f", "1", ok_},
       "brevolt-scan: unknown format '1': choose text, jsonl, csv or list\n"},
      {{"-j", "abc", ok_},
       "brevolt-scan: -j wants a number of files from 1 to 256, not 'abc'\n"},
      {{"-j", "0", ok_},
       "brevolt-scan: -j wants a number of files from 1 to 256, not '0'\n"},
      {{"-j", "257", ok_},
       "brevolt-scan: -j wants a number of files from 1 to 256, not '257'\n"},
      {{"-0", "-f", "csv", ok_},
       "brevolt-scan: -0 writes a list of names; it cannot be combined with -f "
       "csv\n"},
      {{}, "brevolt-scan: no PATH given\n"},
      {{"--files-from", empty.string()},
       "brevolt-scan: no PATH given (" + empty.string() + " lists none)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome run = Scan(c.args);
    EXPECT_EQ(run.status, kTrouble);
    EXPECT_EQ(run.err, c.err + hint);
    EXPECT_EQ(run.out, "");
  }
  // For an unknown option only the prefix and the option's name are checked.
  const Outcome unknown = Scan({"--bogus", ok_});
  EXPECT_EQ(unknown.err.rfind("brevolt-scan: ", 0), 0U) << unknown.err;
  EXPECT_NE(unknown.err.find("--bogus"), std::string::npos) << unknown.err;
  // Format names match regardless of case.
  EXPECT_EQ(Scan({"-q", "-f", "JSONL", bad_}).status, kSomeDamaged);
}

TEST_F(ScanCommandTest, NullEndedList) {
  // -0 writes failing names ended by NUL instead of CRLF, even with --all; --null is its long
  // form.
  const Outcome run = Scan({"-q", "-0", "--all", ok_, bad_, cut_});
  EXPECT_EQ(run.out, bad_ + '\0' + cut_ + '\0');
  EXPECT_EQ(Scan({"-q", "--null", "-f", "list", bad_}).out, bad_ + '\0');
}

TEST_F(ScanCommandTest, HelpTellsTheExitStatusesAndTheJobsRange) {
  // The help names the jobs range with both defaults and which exit status wins.
  const Outcome help = Scan({"--help"});
  EXPECT_NE(
      help.out.find(
          "1 to 256 (default 64; with --audio, the number of processors)"),
      std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("(2 wins over 1)"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("-0,--null"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace brevolt::scan
