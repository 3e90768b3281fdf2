// brevolt-scan --deep and --strict, in-process on small crafted files.
#include <nlohmann/json.hpp>

#include "scan/scan_test_support.h"

namespace brevolt::scan {
namespace {

using test::Chunk;
using test::ChunkHeader;
using test::PcmFormat;
using test::Riff;

// Four files beside the fixture's (whose ok.wav holds 4 bytes of 6-byte
// frames, a nonconforming file): one without any finding, one cut a
// quarter short (fails the fixed tests too), one with zeros appended
// (nonconforming only) and one without a format chunk (passes the fixed
// tests, damaged by its findings).
class DeepScanTest : public ScanCommandTest {
 protected:
  void SetUp() override {
    ScanCommandTest::SetUp();
    // 16-bit mono at 8000 Hz: 16000 bytes a second.
    const std::string fmt = Chunk("fmt ", PcmFormat(1, 8000, 16));
    const std::string audio(16000, '\x11');
    const std::string whole = Riff(fmt + Chunk("data", audio));
    fine_ = dir_.Write("deep/fine.wav", whole).string();
    cutDeep_ = dir_.Write("deep/cut.wav", whole.substr(0, whole.size() - 4000))
                   .string();
    zeros_ =
        dir_.Write("deep/zeros.wav", whole + std::string(4096, '\0')).string();
    noFmt_ = dir_.Write("deep/nofmt.wav", Riff(Chunk("data", audio))).string();
  }

  std::string fine_, cutDeep_, zeros_, noFmt_;
};

TEST_F(DeepScanTest, TextHasOneIndentedLinePerFinding) {
  const Outcome run = Scan({"-q", "--deep", cutDeep_, zeros_, fine_});
  EXPECT_EQ(run.status, kSomeDamaged);
  EXPECT_EQ(
      run.out,
      cutDeep_ +
          ": damaged: code 7 at byte 8: RIFF chunk larger than file size\n"
          "  damaged: riff-truncated at byte 4: RIFF size says the file is "
          "16044 bytes, it is 12044: 4000 bytes missing\n"
          "  damaged: data-truncated at byte 36: data chunk declares 16000 "
          "bytes, 12000 are present: 4000 bytes missing (0.250 s), 75.00 % "
          "present\n" +
          zeros_ +
          ": ok: PCM, 1 ch, 8000 Hz, 16 bit, data at 44, 16000 bytes\n"
          "  nonconforming: trailing-zeros at byte 16044: 4096 zero bytes "
          "after the end of the RIFF chunk\n");
}

TEST_F(DeepScanTest, JsonlRowsCarryFindingsWorstAndLoss) {
  const Outcome run =
      Scan({"-q", "--deep", "--all", "-f", "jsonl", cutDeep_, noFmt_, fine_});
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3U);
  const auto cut = nlohmann::json::parse(lines[0]);
  // Every field of the row without --deep is still there.
  EXPECT_EQ(cut["status"], "damaged");
  EXPECT_EQ(cut["code"], 7);
  EXPECT_EQ(cut["position"], 8);
  EXPECT_EQ(cut["schema"], 2);
  EXPECT_EQ(cut["worst"], "damaged");
  EXPECT_EQ(cut["missing_bytes"], 4000);
  EXPECT_EQ(cut["missing_seconds"], 0.25);
  EXPECT_EQ(cut["present_percent"], 75.0);
  ASSERT_EQ(cut["findings"].size(), 2U);
  EXPECT_EQ(cut["findings"][1],
            (nlohmann::json{{"id", "data-truncated"},
                            {"severity", "damaged"},
                            {"offset", 36},
                            {"message",
                             "data chunk declares 16000 bytes, 12000 are "
                             "present: 4000 bytes missing (0.250 s), 75.00 % "
                             "present"},
                            {"recoverable", true},
                            {"missing_bytes", 4000},
                            {"missing_frames", 2000},
                            {"missing_seconds", 0.25},
                            {"present_percent", 75.0}}));

  const auto noFmt = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(noFmt["status"], "ok");
  EXPECT_EQ(noFmt["worst"], "damaged");
  EXPECT_EQ(noFmt["findings"][0]["id"], "no-fmt");

  const auto ok = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(ok["worst"], "none");
  EXPECT_EQ(ok["findings"], nlohmann::json::array());
  EXPECT_FALSE(ok.contains("missing_bytes"));
}

// A damaged finding fails a file that passes the fixed tests; a
// nonconforming one only with --strict. Either earns the file a row.
TEST_F(DeepScanTest, WhatIsWrittenAndTheExitStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"-f", "list", fine_, zeros_}, kAllPassed, ""},
      {{"-f", "list", "--deep", fine_, zeros_}, kAllPassed, zeros_ + "\r\n"},
      {{"-f", "list", "--strict", fine_, zeros_},
       kSomeDamaged,
       zeros_ + "\r\n"},
      {{"-f", "list", "--deep", fine_, noFmt_}, kSomeDamaged, noFmt_ + "\r\n"},
      {{"-f", "csv", "--deep", zeros_, bad_},
       kSomeDamaged,
       "path,status,code,position,reason,findings\r\n" + zeros_ +
           ",ok,,,,trailing-zeros\r\n" + bad_ +
           ",damaged,6,8,\"No \"\"RIFF\"\" or \"\"RF64\"\" ID\","
           "foreign-format\r\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome run = Scan(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(DeepScanTest, SummaryCountsFilesPerFinding) {
  const Outcome run = Scan({"--deep", "-f", "list", Root()});
  const auto lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[1],
            "brevolt-scan: files per finding: foreign-format 1, "
            "riff-truncated 2, data-truncated 2, no-fmt 1, trailing-zeros 1, "
            "data-not-block-aligned 1");
}

}  // namespace
}  // namespace brevolt::scan
