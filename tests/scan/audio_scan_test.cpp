// brevolt-scan --audio and --labels, in-process on a small recording and a
// copy of it with a lost sector.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "scan/scan_test_support.h"

namespace brevolt::scan {
namespace {

namespace fs = std::filesystem;

class AudioScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string music = test::MusicWav(16);
    clean_ = tree_.Write("takes/clean.wav", music).string();
    std::string lost = music;
    // Zeroes one 512-byte sector at byte 153600 (512 × 300), which falls inside the audio, so only
    // lost.wav differs from clean.wav.
    lost.replace(std::size_t{512} * 300, 512, std::string(512, '\0'));
    lost_ = tree_.Write("takes/lost.wav", lost).string();
  }

  std::map<std::string, nlohmann::json> Rows(const std::string& text) {
    std::map<std::string, nlohmann::json> rows;
    for (const std::string& line : Lines(text)) {
      const nlohmann::json row = nlohmann::json::parse(line);
      // Rows are keyed by file name alone, so two scanned files with the same name would overwrite
      // each other; the names here differ.
      rows[fs::path(row["path"].get<std::string>()).filename().string()] = row;
    }
    return rows;
  }

  TempDir tree_;
  // Kept apart from tree_ so the labels folder lies outside the scanned tree, which the scan
  // refuses otherwise (see the second refused case below).
  TempDir work_;
  std::string clean_, lost_;
};

TEST_F(AudioScanTest, RowsCarryTheChecksumTheMd5CheckAndTheFindings) {
  const Outcome run =
      Scan({"-q", "-f", "jsonl", "--all", "--audio", tree_.path().string()});
  EXPECT_EQ(run.status, kSomeDamaged) << run.err;
  auto rows = Rows(run.out);
  ASSERT_EQ(rows.size(), 2U);
  const nlohmann::json& clean = rows["clean.wav"];
  EXPECT_EQ(clean["findings"], nlohmann::json::array());
  EXPECT_EQ(clean["audio_bytes"], clean["data_size"]);
  // Only the length of the digest text is checked, not its value.
  EXPECT_EQ(clean["audio_xxh3"].get<std::string>().size(), 32U);
  EXPECT_EQ(clean["md5"], "absent");
  const nlohmann::json& lost = rows["lost.wav"];
  EXPECT_NE(lost["audio_xxh3"], clean["audio_xxh3"]);
  ASSERT_EQ(lost["findings"].size(), 1U);
  const nlohmann::json& finding = lost["findings"][0];
  EXPECT_EQ(finding["id"], "zeroed-sectors");
  EXPECT_EQ(finding["offset"], 512 * 300);
  EXPECT_EQ(finding["bytes"], 512);
  // Time traced: (153600 − 44) / 176400 ≈ 0.8705 s, the same start the labels test expects.
  EXPECT_NEAR(finding["time"].get<double>(), (512.0 * 300 - 44) / 176400,
              0.001);
  EXPECT_EQ(lost["worst"], "damaged");
}

TEST_F(AudioScanTest, LabelsAreWrittenForAudacityIntoAFolderOfTheirOwn) {
  const fs::path labels = work_.path() / "labels";
  const Outcome run = Scan(
      {"-q", "--audio", "--labels", labels.string(), tree_.path().string()});
  EXPECT_EQ(run.status, kSomeDamaged) << run.err;
  // Only the recording with damage inside its audio has labels.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(labels)) {
    names.push_back(entry.path().filename().string());
  }
  // clean.wav has no findings, so it gets no labels file.
  ASSERT_EQ(names, std::vector<std::string>{"lost.wav.labels.txt"});
  std::ifstream in(labels / names[0], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Start and end in seconds, the finding; tab-separated, one a line.
  const std::string line = text.str();
  ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  std::istringstream fields(line);
  double start = 0, end = 0;
  char tab1 = 0, tab2 = 0;
  // noskipws after the start value makes the two char reads take the tabs themselves; without it,
  // >> would skip the tab and read a digit instead.
  fields >> start >> std::noskipws >> tab1 >> end >> tab2;
  EXPECT_EQ(tab1, '\t');
  EXPECT_EQ(tab2, '\t');
  // 0.870 is (153600 − 44) / 176400 ≈ 0.8705, as in the JSON time.
  EXPECT_NEAR(start, 0.870, 0.001);
  // One zeroed sector spans 512 / 176400 ≈ 0.0029 s.
  EXPECT_NEAR(end - start, 512.0 / 176400, 0.001);
  EXPECT_EQ(line.substr(line.find("zeroed-sectors")).substr(0, 16),
            "zeroed-sectors: ");

  struct Refused {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case must exit with kTrouble and name its reason on stderr.
  const Refused refused[] = {
      {{"--labels", labels.string(), tree_.path().string()},
       "--labels needs --audio"},
      {{"--audio", "--labels", (tree_.path() / "takes").string(),
        tree_.path().string()},
       "will not write labels into " + (tree_.path() / "takes").string() +
           ": it lies in a folder being scanned"},
  };
  for (const Refused& r : refused) {
    const Outcome usage = Scan(r.args);
    EXPECT_EQ(usage.status, kTrouble);
    EXPECT_NE(usage.err.find(r.message), std::string::npos) << usage.err;
  }
  // The refused run must not have written labels inside the scanned folder.
  EXPECT_FALSE(fs::exists(tree_.path() / "takes" / "lost.wav.labels.txt"));
}

}  // namespace
}  // namespace brevolt::scan
