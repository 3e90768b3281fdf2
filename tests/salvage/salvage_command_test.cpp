// brevolt-salvage in-process on small crafted files: where copies go, what
// the report says, what is refused, and that nothing else is written.
#include "salvage/salvage_command.h"

#include <nlohmann/json.hpp>

#include "salvage/salvage_test_support.h"
#include "support/fake_lister.h"

namespace brevolt::salvage {
namespace {

using test::Chunk;
using test::ChunkHeader;
using test::Le16;
using test::Le32;
using test::PcmFormat;
using test::Riff;
using test::RiffWithSize;

// 16-bit mono at 8000 Hz: 2-byte frames, 16000 bytes a second.
const std::string kFmt = Chunk("fmt ", PcmFormat(1, 8000, 16));
// 16000 bytes of audio is one second at this format. kFmt and the data chunk's header make a
// 44-byte header, and the RIFF size is 4 + 24 + 8 + 16000 = 16036.
const std::string kAudio(16000, '\x21');
const std::string kWhole = Riff(kFmt + Chunk("data", kAudio));

class SalvageCommandTest : public ::testing::Test {
 protected:
  // Four inputs are made under in/. cut.wav is truncated, takes/unfinished.wav has its sizes never
  // written, fine.wav is whole, and nofmt.wav has no format chunk.
  void SetUp() override {
    in_ = dir_.MakeDir("in");
    out_ = dir_.path() / "out";
    // Paths joined with the platform's separator, as the walk joins them.
    const std::filesystem::path in("in");
    // This leaves 4001 audio bytes after the 44-byte header. The 2000 whole 2-byte frames, 4000
    // bytes, are kept and the odd last byte is dropped.
    cut_ = dir_.Write(in / "cut.wav", kWhole.substr(0, 44 + 4001));
    // Both the RIFF and data sizes are 0 while all 16000 audio bytes follow, so the repaired copy
    // is expected to equal kWhole.
    unfinished_ =
        dir_.Write(in / "takes" / "unfinished.wav",
                   RiffWithSize(kFmt + ChunkHeader("data", 0) + kAudio, 0));
    fine_ = dir_.Write(in / "fine.wav", kWhole);
    noFmt_ = dir_.Write(in / "nofmt.wav", Riff(Chunk("data", kAudio)));
  }

  std::string Out() const { return out_.string(); }
  std::string In() const { return in_.string(); }

  test::TempDir dir_;
  std::filesystem::path in_, out_, cut_, unfinished_, fine_, noFmt_;
};

TEST_F(SalvageCommandTest, CopiesKeepTheirPlaceUnderOutdirAndOriginalsStay) {
  const std::string before[] = {ReadBytes(cut_), ReadBytes(unfinished_),
                                ReadBytes(fine_), ReadBytes(noFmt_)};
  const Outcome run = Salvage({"-q", "-d", Out(), In()});
  EXPECT_EQ(run.status, kSomeNotSalvaged) << run.err;  // nofmt.wav
  EXPECT_EQ(run.err, "");
  // Only the two damaged files give copies, each at its path relative to the walked folder.
  // fine.wav and nofmt.wav leave nothing under OUTDIR.
  EXPECT_EQ(FilesUnder(out_),
            (std::vector<std::string>{"cut.wav", "takes/unfinished.wav"}));
  EXPECT_EQ(ReadBytes(out_ / "cut.wav"),
            Riff(kFmt + Chunk("data", kAudio.substr(0, 4000))));
  EXPECT_EQ(ReadBytes(out_ / "takes" / "unfinished.wav"), kWhole);
  const std::string after[] = {ReadBytes(cut_), ReadBytes(unfinished_),
                               ReadBytes(fine_), ReadBytes(noFmt_)};
  // Salvage only reads its inputs, so every original keeps its bytes.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i]) << i;
  // One line a file, in the walk's order.
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4U) << run.out;
  // Matches are counted rather than a line indexed, so the cut.wav report must appear exactly once
  // wherever the walk puts it. Its numbers follow from the 4001 audio bytes: 4000 kept is 4000 /
  // 16000 = 0.250 s, and the RIFF size 4036 is 16036 less the 12000 missing audio bytes.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) {
                            return line == cut_.string() + ": salvaged to " +
                                               (out_ / "cut.wav").string() +
                                               ": kept 4000 bytes of audio "
                                               "(0.250 s), dropped 1 bytes: "
                                               "RIFF size 16036 set to 4036, "
                                               "what the copy holds; data size "
                                               "16000 set to 4000, the whole "
                                               "blocks of audio present; last "
                                               "1 bytes dropped: a block of 2 "
                                               "cut short";
                          }),
            1)
      << run.out;
  EXPECT_NE(run.out.find(fine_.string() + ": fine, nothing to salvage\n"),
            std::string::npos);
  EXPECT_NE(run.out.find(noFmt_.string() + ": not salvaged: no format chunk\n"),
            std::string::npos);
}

// A folder that cannot be listed, shown with a made-up tree (root reads
// every real folder): it is named, the other files are salvaged, and the
// status says the run was incomplete.
TEST_F(SalvageCommandTest, AFolderThatCannotBeListedIsNamedAndTheRestSalvaged) {
  // Only in_ is added to the lister, as holding cut.wav and a folder takes. takes has no entry of
  // its own, so listing it is expected to fail with No such file or directory.
  test::FakeLister lister;
  lister.AddFolder(in_.native(), {test::File(test::N("cut.wav")),
                                  test::Folder(test::N("takes"))});
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  cli::Console console{in, out, err};
  // RunSalvage is called directly, rather than through Salvage, so the fake lister takes the place
  // of the real folder walk. The console's streams are string buffers.
  const int status = RunSalvage({"-q", "-d", Out(), In()}, console, lister);
  // The failed listing makes the whole run kTrouble even though cut.wav was salvaged.
  EXPECT_EQ(status, kTrouble);
  EXPECT_EQ(ReadBytes(out_ / "cut.wav").size(), 44U + 4000U);
  // Nothing from takes reaches OUTDIR, since its listing failed before any file in it was seen.
  EXPECT_FALSE(std::filesystem::exists(out_ / "takes"));
  const std::string takes = (in_ / "takes").string();
  EXPECT_NE(
      err.str().find("cannot list " + takes + ": No such file or directory"),
      std::string::npos)
      << err.str();
}

TEST_F(SalvageCommandTest, JsonlNamesEveryRepairWithItsValues) {
  const Outcome run = Salvage(
      {"-q", "-f", "jsonl", "-d", Out(), cut_.string(), fine_.string()});
  // Both named files are reported, one JSON object a line, in the order they were given.
  EXPECT_EQ(run.status, kAllSalvaged);
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2U);
  const auto cut = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(cut["path"], cut_.string());
  EXPECT_EQ(cut["status"], "salvaged");
  EXPECT_EQ(cut["copy"], (out_ / "cut.wav").string());
  EXPECT_EQ(cut["audio_bytes"], 4000);
  // 4000 audio bytes in 2-byte frames make 2000 frames, which is 0.25 s at 8000 frames a second.
  EXPECT_EQ(cut["frames"], 2000);
  EXPECT_EQ(cut["seconds"], 0.25);
  EXPECT_EQ(cut["bytes_dropped"], 1);
  // There are three repairs: the RIFF size, the data size and the dropped tail, each with its own
  // values.
  ASSERT_EQ(cut["repairs"].size(), 3U);
  // The data size field lies at byte 40, the last four bytes of the 44-byte header.
  EXPECT_EQ(cut["repairs"][1],
            (nlohmann::json{{"field", "data size"},
                            {"offset", 40},
                            {"old", 16000},
                            {"new", 4000},
                            {"bytes_dropped", 0},
                            {"action",
                             "data size 16000 set to 4000, the whole blocks "
                             "of audio present"}}));
  EXPECT_EQ(cut["repairs"][2]["bytes_dropped"], 1);
  // The dropped tail is no header field, so it has no old value to report.
  EXPECT_TRUE(cut["repairs"][2]["old"].is_null());
  // A fine file's line holds only its path and status.
  EXPECT_EQ(nlohmann::json::parse(lines[1]),
            (nlohmann::json{{"path", fine_.string()}, {"status", "fine"}}));
}

TEST_F(SalvageCommandTest, UnsalvageableFilesAreNamedWithTheirReason) {
  const std::string aiff = "FORM" + Le32(100) + "AIFF" + std::string(100, 'a');
  // This is a 16-byte PCM fmt body: format tag 1, then 0 channels, 8000 Hz, byte rate 0, block
  // align 0 and 16 bits.
  const std::string zeroChannels =
      Le16(1) + Le16(0) + Le32(8000) + Le32(0) + Le16(0) + Le16(16);
  struct Refusal {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  // Each refused file gives one line on standard output with its reason, and the run ends
  // kSomeNotSalvaged. empty.wav declares 16000 data bytes but none follow the header.
  const std::vector<Refusal> cases = {
      {"nofmt.wav", Riff(Chunk("data", kAudio)), "no format chunk"},
      {"contradicting.wav",
       Riff(Chunk("fmt ", zeroChannels) + Chunk("data", kAudio)),
       "contradicting format: 0 channels"},
      {"aiff.wav", aiff, "another format: AIFF"},
      {"empty.wav", RiffWithSize(kFmt + ChunkHeader("data", 16000), 16036),
       "nothing after the header: the data chunk holds no audio"},
  };
  // A separate temporary folder keeps these inputs out of in_ and its prepared files.
  test::TempDir dir;
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.Write(c.name, c.bytes);
    const Outcome run = Salvage({"-q", "-d", Out(), path.string()});
    EXPECT_EQ(run.status, kSomeNotSalvaged);
    EXPECT_EQ(run.out, path.string() + ": not salvaged: " + c.reason + "\n");
    EXPECT_EQ(ReadBytes(path), c.bytes);
  }
  // No refusal left a copy under OUTDIR.
  EXPECT_TRUE(FilesUnder(out_).empty());
}

TEST_F(SalvageCommandTest, OutdirInsideAWalkedFolderIsRefusedFirst) {
  // OUTDIR inside a walked folder, deeper in a subfolder of it, or the walked folder itself are
  // all refused.
  for (const std::filesystem::path& outdir :
       {in_ / "salvaged", in_ / "takes" / "deeper", in_}) {
    SCOPED_TRACE(outdir.string());
    const Outcome run = Salvage({"-d", outdir.string(), In()});
    EXPECT_EQ(run.status, kTrouble);
    // The refusal comes before any file is read, so no report line is written.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("lies in a folder being salvaged"),
              std::string::npos)
        << run.err;
  }
  // The refusal also comes before OUTDIR is created.
  EXPECT_FALSE(std::filesystem::exists(in_ / "salvaged"));
  // Given as a file, its folder is not walked.
  EXPECT_EQ(
      Salvage({"-q", "-d", (in_ / "salvaged").string(), cut_.string()}).status,
      kAllSalvaged);
}

// ".." is followed where it leads: a sibling spelled through a walked
// folder is no folder being salvaged, and one that leads back in still is.
TEST_F(SalvageCommandTest, OutdirThroughDotDotIsJudgedWhereItLeads) {
  // in_/takes/../.. leads back to the temporary folder itself, so o1 sits beside in, not inside
  // it. The walk of in still meets nofmt.wav, hence kSomeNotSalvaged.
  const std::filesystem::path sibling = in_ / "takes" / ".." / ".." / "o1";
  EXPECT_EQ(Salvage({"-q", "-d", sibling.string(), cut_.string(), In()}).status,
            kSomeNotSalvaged);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "o1" / "cut.wav"));
  const Outcome inside =
      Salvage({"-q", "-d", (in_ / "takes" / ".." / "o2").string(), In()});
  EXPECT_EQ(inside.status, kTrouble) << inside.err;
  EXPECT_FALSE(std::filesystem::exists(in_ / "o2"));
}

// Recordings joined in one file become one copy each, named by their
// place; a text-mode transfer that added CRs is undone byte for byte.
TEST_F(SalvageCommandTest, JoinedRecordingsAndTextTransfersGiveTheOriginals) {
  std::string audio;
  // Byte values cycle through 0 to 252, so the audio holds newline bytes for the text-mode damage
  // to change.
  for (int i = 0; i < 8000; ++i) audio += static_cast<char>(i % 253);
  const std::string take = Riff(kFmt + Chunk("data", audio));
  const std::string streamed =
      RiffWithSize(kFmt + ChunkHeader("data", 0xFFFFFFFF) + audio, 0xFFFFFFFF);
  std::string sent;  // LF to CR LF
  for (const char c : take) {
    if (c == '\n') sent += '\r';
    sent += c;
  }
  const test::TempDir dir;
  const std::filesystem::path in = dir.MakeDir("in");
  // Three recordings are joined in one file. The first keeps the file's name, and the next get
  // .take2 and .take3.
  dir.Write(std::filesystem::path("in") / "joined.wav", take + streamed + take);
  dir.Write(std::filesystem::path("in") / "ascii.wav", sent);
  const std::filesystem::path out = dir.path() / "out";
  const Outcome run = Salvage({"-q", "-d", out.string(), in.string()});
  EXPECT_EQ(run.status, kAllSalvaged) << run.out << run.err;
  EXPECT_EQ(FilesUnder(out),
            (std::vector<std::string>{"ascii.wav", "joined.take2.wav",
                                      "joined.take3.wav", "joined.wav"}));
  EXPECT_EQ(ReadBytes(out / "ascii.wav"), take);
  EXPECT_EQ(ReadBytes(out / "joined.wav"), take);
  EXPECT_EQ(ReadBytes(out / "joined.take2.wav"), take);
  EXPECT_EQ(ReadBytes(out / "joined.take3.wav"), take);
  // The third recording starts right after the first two, at byte take.size() + streamed.size().
  EXPECT_NE(run.out.find("joined.wav: recording 3 (from byte " +
                         std::to_string(take.size() + streamed.size()) +
                         "): salvaged to "),
            std::string::npos)
      << run.out;
}

TEST_F(SalvageCommandTest, AnExistingCopyIsReplacedOnlyWithForce) {
  // A file already sits at the path the copy would take.
  dir_.Write("out/cut.wav", "keep me");
  Outcome run = Salvage({"-q", "-d", Out(), cut_.string()});
  EXPECT_EQ(run.status, kSomeNotSalvaged);
  // Without --force the file is refused with a hint, and the existing file is kept unchanged.
  EXPECT_EQ(run.out, cut_.string() + ": not salvaged: a file " +
                         (out_ / "cut.wav").string() +
                         " exists (--force replaces it)\n");
  EXPECT_EQ(ReadBytes(out_ / "cut.wav"), "keep me");
  run = Salvage({"-q", "--force", "-d", Out(), cut_.string()});
  EXPECT_EQ(run.status, kAllSalvaged);
  EXPECT_EQ(ReadBytes(out_ / "cut.wav"),
            Riff(kFmt + Chunk("data", kAudio.substr(0, 4000))));
  // Not even --force lets a copy replace its original.
  run = Salvage({"-q", "--force", "-d", In(), cut_.string()});
  EXPECT_EQ(run.status, kSomeNotSalvaged);
  EXPECT_EQ(run.out, cut_.string() +
                         ": not salvaged: the copy would replace the "
                         "original\n");
  // The original stays truncated as it was.
  EXPECT_EQ(ReadBytes(cut_), kWhole.substr(0, 44 + 4001));
  // Neither refusal left any file beside the forced copy.
  EXPECT_EQ(FilesUnder(out_), std::vector<std::string>{"cut.wav"});
}

TEST_F(SalvageCommandTest, DryRunWritesNothing) {
  const Outcome run = Salvage({"-n", "-d", Out(), In()});
  EXPECT_EQ(run.status, kSomeNotSalvaged);
  // A dry run does not even create OUTDIR.
  EXPECT_FALSE(std::filesystem::exists(out_));
  EXPECT_NE(run.out.find(cut_.string() + ": would salvage to " +
                         (out_ / "cut.wav").string() + ": kept 4000 bytes"),
            std::string::npos)
      << run.out;
  // The summary on standard error counts the four inputs: cut.wav and unfinished.wav to salvage,
  // fine.wav fine, and nofmt.wav not salvaged.
  EXPECT_NE(run.err.find("4 files, 2 to salvage, 1 fine, 1 not salvaged, 0 "
                         "errors"),
            std::string::npos)
      << run.err;
}

TEST_F(SalvageCommandTest, FilesFromAndUsageErrors) {
  // --files-from - reads the paths, one a line, from standard input, here given as Salvage's
  // second argument.
  const Outcome listed = Salvage({"-q", "-d", Out(), "--files-from", "-"},
                                 cut_.string() + "\n" + fine_.string() + "\n");
  EXPECT_EQ(listed.status, kAllSalvaged);
  EXPECT_EQ(Lines(listed.out).size(), 2U);
  // These are a run with no -d, one with no PATH, an unknown report format, and --jobs. Each must
  // end kTrouble and point to brevolt-salvage --help.
  const std::vector<std::vector<std::string>> usage = {
      {In()},
      {"-d", Out()},
      {"-f", "csv", "-d", Out(), In()},
      {"--jobs", "2", "-d", Out(), In()},
  };
  for (const auto& args : usage) {
    SCOPED_TRACE(args.front());
    const Outcome run = Salvage(args);
    EXPECT_EQ(run.status, kTrouble);
    EXPECT_NE(run.err.find("brevolt-salvage --help"), std::string::npos);
  }
  const Outcome missing =
      Salvage({"-q", "-d", Out(), (in_ / "gone.wav").string()});
  EXPECT_EQ(missing.status, kTrouble);
  EXPECT_EQ(missing.out,
            (in_ / "gone.wav").string() + ": error: File doesn't exist\n");
}

}  // namespace
}  // namespace brevolt::salvage
