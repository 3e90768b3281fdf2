// brevolt-salvage in-process for audio whose header is gone: --like,
// --audio-format, --like-siblings, and --carve over an image file.
#include <nlohmann/json.hpp>

#include "brevolt/findings.h"
#include "salvage/salvage_test_support.h"
#include "support/audio_bytes.h"
#include "support/memory_source.h"

namespace brevolt::salvage {
namespace {

using nlohmann::json;
using test::AudioOf;
using test::NoiseBytes;

// The file passes the fixed and the deep inspection.
bool Passes(const std::string& file) {
  test::MemorySource source(file);
  const DeepInspection inspection = InspectDeep(source);
  return !inspection.failure && FirstDamaged(inspection.findings) == nullptr;
}

std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> lines;
  for (const std::string& line : Lines(out)) lines.push_back(json::parse(line));
  return lines;
}

class HeaderlessCommandTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  const std::string music_ = test::MusicWav(16);
  const std::string audio_ = AudioOf(music_);
  std::filesystem::path out_ = dir_.path() / "out";
};

TEST_F(HeaderlessCommandTest, LikeGivesFilesWithoutAHeaderOneAroundTheirAudio) {
  const auto reference = dir_.Write("ref.wav", music_);
  const auto zeroed =
      dir_.Write("in/zeroed.wav", std::string(512, '\0') + music_.substr(512));
  const auto raw = dir_.Write("in/raw.wav", audio_);
  dir_.Write("in/empty.wav", "");
  dir_.Write("in/noise.wav", NoiseBytes(100000, 5));
  dir_.Write("in/fine.wav", music_);
  const std::string before = ReadBytes(zeroed);

  const Outcome run =
      Salvage({"-q", "-f", "jsonl", "--like", reference.string(), "-d",
               out_.string(), (dir_.path() / "in").string()});
  EXPECT_EQ(run.status, kSomeNotSalvaged) << run.err;
  std::map<std::string, json> byName;
  for (const json& line : JsonLines(run.out)) {
    byName[std::filesystem::path(line["path"].get<std::string>())
               .filename()
               .string()] = line;
  }
  ASSERT_EQ(byName.size(), 5U) << run.out;
  EXPECT_EQ(byName["fine.wav"]["status"], "fine");
  EXPECT_EQ(byName["empty.wav"]["status"], "not-salvaged");
  EXPECT_NE(byName["empty.wav"]["reason"].get<std::string>().find("--carve"),
            std::string::npos);
  EXPECT_EQ(byName["noise.wav"]["status"], "not-salvaged");
  EXPECT_NE(byName["noise.wav"]["reason"].get<std::string>().find(
                "no byte phase reads as continuous audio"),
            std::string::npos);
  for (const char* name : {"zeroed.wav", "raw.wav"}) {
    SCOPED_TRACE(name);
    const json& line = byName[name];
    EXPECT_EQ(line["status"], "salvaged");
    EXPECT_EQ(line["header"]["format_from"], "reference");
    EXPECT_FALSE(line["header"]["evidence"].get<std::string>().empty());
    const std::string copy = ReadBytes(out_ / name);
    EXPECT_TRUE(Passes(copy));
    EXPECT_EQ(AudioOf(copy).size(), audio_.size());
  }
  EXPECT_EQ(byName["zeroed.wav"]["header"]["audio_start"], 44);
  EXPECT_TRUE(AudioOf(ReadBytes(out_ / "raw.wav")) == audio_);
  // The audio after the zeroed sector is the original's, in its place.
  EXPECT_TRUE(AudioOf(ReadBytes(out_ / "zeroed.wav")).substr(468) ==
              audio_.substr(468));
  EXPECT_EQ(ReadBytes(zeroed), before);
}

TEST_F(HeaderlessCommandTest, AFormatGivenOrAgreedOnByTheRecordingsBeside) {
  const auto raw = dir_.Write("given/take.wav", audio_);
  // The format is given as rate:bits:channels. Here that is 44100 Hz, 16-bit and 2 channels, the
  // format the carve test reports for music_.
  const Outcome given = Salvage({"-q", "--audio-format", "44100:16:2", "-d",
                                 out_.string(), raw.string()});
  EXPECT_EQ(given.status, kAllSalvaged) << given.out << given.err;
  EXPECT_TRUE(AudioOf(ReadBytes(out_ / "take.wav")) == audio_);

  dir_.Write("agree/a.wav", music_);
  // This neighbour differs from a.wav in its audio but shares its format, so the two agree.
  dir_.Write("agree/b.wav", test::MusicWav(16, 1, 2));
  dir_.Write("agree/lost.wav", audio_);
  dir_.Write("disagree/a.wav", music_);
  // A 24-bit neighbour beside a 16-bit one leaves no single format to take, which makes this
  // folder's lost file the refusal in outcomes[1].
  dir_.Write("disagree/b.wav", test::MusicWav(24));
  dir_.Write("disagree/lost.wav", audio_);
  dir_.Write("alone/lost.wav", audio_);
  const Outcome siblings = Salvage(
      {"-q", "-f", "jsonl", "--like-siblings", "-d", out_.string(),
       (dir_.path() / "agree").string(), (dir_.path() / "disagree").string(),
       (dir_.path() / "alone").string()});
  EXPECT_EQ(siblings.status, kSomeNotSalvaged);
  std::vector<std::string> outcomes;
  for (const json& line : JsonLines(siblings.out)) {
    if (line["status"] == "fine") continue;
    outcomes.push_back(line["status"].get<std::string>() + ": " +
                       line.value("reason", std::string()));
  }
  // Fine siblings are skipped. The three lost files remain, in the order their folders were given:
  // agree, disagree, then alone.
  EXPECT_EQ(outcomes.size(), 3U);
  EXPECT_EQ(outcomes[0], "salvaged: ");
  EXPECT_NE(outcomes[1].find("disagree on the format"), std::string::npos)
      << outcomes[1];
  EXPECT_NE(outcomes[2].find("no intact recording beside it"),
            std::string::npos)
      << outcomes[2];
}

TEST_F(HeaderlessCommandTest, UsageErrors) {
  const auto ref = dir_.Write("ref.wav", music_).string();
  const auto text = dir_.Write("notes.txt", "not a recording").string();
  const std::string out = out_.string();
  struct Case {
    std::vector<std::string> args;
    const char* complaint;
  };
  // Each case must end in kTrouble with its complaint on standard error. The cases are --like with
  // --audio-format, --carve with a PATH, --carve with --like-siblings, an unsupported 20-bit
  // depth, a reference that is not a recording, and an image that cannot be opened.
  const Case cases[] = {
      {{"--like", ref, "--audio-format", "48000:16:2", "-d", out, ref},
       "excludes"},
      {{"--carve", ref, "-d", out, ref}, "--carve takes no PATH"},
      {{"--carve", ref, "--like-siblings", "-d", out}, "--like-siblings"},
      {{"--audio-format", "48000:20:2", "-d", out, ref}, "20 bits"},
      {{"--like", text, "-d", out, ref}, "cannot take the format from"},
      {{"--carve", (dir_.path() / "no-such.img").string(), "-d", out},
       "Cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complaint);
    const Outcome run = Salvage(c.args);
    EXPECT_EQ(run.status, kTrouble);
    EXPECT_NE(run.err.find(c.complaint), std::string::npos) << run.err;
  }
}

// An image file carved: every recording under its offset, the image
// unchanged.
TEST_F(HeaderlessCommandTest, CarveWritesEachRecordingUnderItsOffset) {
  // 64 KiB of zeros put the finalised recording at offset 65536.
  std::string image(65536, '\0');
  const std::size_t finalisedAt = image.size();
  image += music_;
  // This rounds up to a multiple of 512 so the headerless audio starts on a sector boundary. For
  // example, 1000 bytes would become 1024.
  image.resize((image.size() + 511) / 512 * 512, '\0');
  const std::size_t headerlessAt = image.size();
  image += audio_;
  // 2 MiB of zeros follow the audio: the empty sectors that end the headerless recording, as the
  // "empty-sectors" end below expects.
  image.resize(image.size() + (std::size_t{2} << 20), '\0');
  const auto path = dir_.Write("card.img", image);
  const auto ref = dir_.Write("ref.wav", music_);

  const Outcome run = Salvage({"-q", "-f", "jsonl", "--carve", path.string(),
                               "--like", ref.string(), "-d", out_.string()});
  EXPECT_EQ(run.status, kAllSalvaged) << run.err;
  const std::vector<json> lines = JsonLines(run.out);
  ASSERT_EQ(lines.size(), 2U) << run.out;
  char name[32];
  // The offset is zero-padded to 12 digits, so 65536 gives carved-000000065536.wav.
  std::snprintf(name, sizeof name, "carved-%012zu.wav", finalisedAt);
  EXPECT_EQ(lines[0]["kind"], "finalised");
  EXPECT_EQ(lines[0]["end"], "declared-size");
  EXPECT_EQ(lines[0]["offset"], finalisedAt);
  // A recording found with its header intact is copied out as it stands, byte for byte.
  EXPECT_EQ(ReadBytes(out_ / name), music_);
  std::snprintf(name, sizeof name, "carved-%012zu.wav", headerlessAt);
  EXPECT_EQ(lines[1]["kind"], "headerless");
  EXPECT_EQ(lines[1]["end"], "empty-sectors");
  EXPECT_EQ(lines[1]["format"], "44100 Hz, 16-bit PCM, 2 channels");
  const std::string copy = ReadBytes(out_ / name);
  EXPECT_TRUE(Passes(copy));
  EXPECT_TRUE(AudioOf(copy) == audio_);
  // Carving only reads the image; its bytes stay exactly as written.
  EXPECT_EQ(ReadBytes(path), image);
}

}  // namespace
}  // namespace brevolt::salvage
