// brevolt-salvage --carve on a FAT32 card image made with mkfs.vfat and
// mtools (no root needed), holding recordings that sox and ffmpeg wrote,
// damaged as cards get damaged: a deleted take, a take never finalised with
// a text file right after it, a take whose first sector was zeroed, an RF64
// take whose ds64 was never written, a take no directory entry knows, and
// audio with no header at all. Every copy must decode with ffmpeg and sox
// and hold exactly the original's audio.
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "brevolt/chunk_layout.h"
#include "salvage/salvage_test_support.h"
#include "support/audio_bytes.h"
#include "support/memory_source.h"

namespace brevolt::salvage {
namespace {

using test::AudioOf;

constexpr std::size_t kCluster = 1024;

// Runs `command` in a shell; what it printed when it failed, else empty.
std::string Shell(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    out.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  return status == 0 ? std::string() : command + ": " + out;
}

std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

std::int64_t DataBody(const std::string& file) {
  test::MemorySource source(file);
  return ReadChunkLayout(source).data->BodyOffset();
}

TEST(CarveCardTest, EveryTakeOnADamagedCardComesBackWhole) {
  test::TempDir dir;
  const auto path = [&](const char* name) { return dir.path() / name; };
  struct Writer {
    const char* name;
    std::string command;
  };
  const std::string sox = "sox -q -n ";
  const std::string ffmpeg = "ffmpeg -v error -f lavfi -i ";
  const Writer writers[] = {
      {"intact.wav", sox + "-r 44100 -b 16 -c 2 {} synth 2 pluck C3 pluck G3"},
      {"deleted.wav",
       ffmpeg + "sine=f=220:d=2:r=48000 -ac 2 -c:a pcm_s24le {}"},
      {"unfinished.wav", sox + "-r 48000 -b 16 -c 2 {} synth 2 pluck E3"},
      {"float.wav",
       sox + "-r 48000 -e floating-point -b 32 -c 1 {} synth 1 pluck A2"},
      {"zeroed.wav", sox + "-r 48000 -b 16 -c 2 {} synth 2 pluck D3"},
      {"rf64.wav",
       ffmpeg + "sine=f=440:d=1:r=48000 -ac 2 -c:a pcm_s24le -rf64 always {}"},
      {"unlisted.wav",
       ffmpeg + "sine=f=330:d=1:r=48000 -ac 2 -c:a pcm_s16le {}"},
      {"raw.wav", sox + "-r 48000 -b 16 -c 2 {} synth 2 pluck F3 pluck C4"},
      {"ref.wav", sox + "-r 48000 -b 16 -c 2 {} synth 1 sine 440"},
  };
  std::map<std::string, std::string> files;
  for (const Writer& writer : writers) {
    std::string command = writer.command;
    command.replace(command.find("{}"), 2, Quoted(path(writer.name)));
    ASSERT_EQ(Shell(command), "");
    files[writer.name] = ReadBytes(path(writer.name));
  }
  std::string notes;
  while (notes.size() < 3000) notes += "take 3: second verse, closer mic\n";
  dir.Write("notes.txt", notes);

  const auto image = path("card.img");
  ASSERT_EQ(Shell("mkfs.vfat -F 32 -s 2 -C " + Quoted(image) + " 73728"), "");
  for (const char* name :
       {"intact.wav", "deleted.wav", "unfinished.wav", "notes.txt", "float.wav",
        "zeroed.wav", "rf64.wav"}) {
    ASSERT_EQ(Shell("mcopy -i " + Quoted(image) + " " + Quoted(path(name)) +
                    " ::" + name),
              "");
  }
  ASSERT_EQ(Shell("mdel -i " + Quoted(image) + " ::deleted.wav"), "");

  std::string card = ReadBytes(image);
  const auto at = [&](const char* name) {
    const std::size_t found = card.find(files[name].substr(0, 2048));
    EXPECT_NE(found, std::string::npos) << name;
    return found;
  };
  const std::string zero4(4, '\0');
  // Never finalised: RIFF and data sizes 0.
  const std::size_t unfinished = at("unfinished.wav");
  card.replace(unfinished + 4, 4, zero4);
  card.replace(unfinished + files["unfinished.wav"].find("data") + 4, 4, zero4);
  // The first sector zeroed, with the header and the audio in it.
  const std::size_t zeroed = at("zeroed.wav");
  card.replace(zeroed, 512, std::string(512, '\0'));
  // An RF64 take whose ds64 sizes were never written.
  const std::size_t rf64 = at("rf64.wav");
  card.replace(rf64 + 20, 24, std::string(24, '\0'));
  // A take no directory entry knows, and audio with no header, in the
  // free clusters.
  const std::size_t unlisted = card.size() * 3 / 4 / kCluster * kCluster;
  card.replace(unlisted, files["unlisted.wav"].size(), files["unlisted.wav"]);
  const std::string raw = AudioOf(files["raw.wav"]);
  const std::size_t rawAt =
      (unlisted + files["unlisted.wav"].size() + 96 * kCluster) / kCluster *
      kCluster;
  card.replace(rawAt, raw.size(), raw);
  dir.Write("card.img", card);

  const auto out = path("out");
  const Outcome run =
      Salvage({"-q", "-f", "jsonl", "--carve", image.string(), "--like",
               path("ref.wav").string(), "-d", out.string()});
  EXPECT_EQ(run.status, kAllSalvaged) << run.err;

  // What each take's copy must hold: the original's audio; of the zeroed
  // take, what survives, in its place after the silence of the lost part.
  const std::size_t lost = 512 - DataBody(files["zeroed.wav"]);
  const std::string zeroedAudio =
      std::string(lost, '\0') + AudioOf(files["zeroed.wav"]).substr(lost);
  struct Expected {
    const char* name;
    std::string audio;
    const char* kind;
  };
  const Expected expected[] = {
      {"intact.wav", AudioOf(files["intact.wav"]), "finalised"},
      {"deleted.wav", AudioOf(files["deleted.wav"]), "finalised"},
      {"unfinished.wav", AudioOf(files["unfinished.wav"]), "unfinalised"},
      {"float.wav", AudioOf(files["float.wav"]), "finalised"},
      {"zeroed.wav", zeroedAudio, "headerless"},
      {"rf64.wav", AudioOf(files["rf64.wav"]), "unfinalised"},
      {"unlisted.wav", AudioOf(files["unlisted.wav"]), "finalised"},
      {"raw.wav", raw, "headerless"},
  };
  std::vector<nlohmann::json> lines;
  for (const std::string& line : Lines(run.out)) {
    lines.push_back(nlohmann::json::parse(line));
  }
  EXPECT_EQ(lines.size(), std::size(expected)) << run.out;
  for (const Expected& take : expected) {
    SCOPED_TRACE(take.name);
    const auto line =
        std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
          return line.contains("copy") &&
                 AudioOf(ReadBytes(line["copy"].template get<std::string>())) ==
                     take.audio;
        });
    ASSERT_NE(line, lines.end()) << "no copy holds exactly its audio";
    EXPECT_EQ((*line)["kind"], take.kind);
    const std::string copy = (*line)["copy"].get<std::string>();
    EXPECT_EQ(Shell("ffmpeg -v error -i '" + copy + "' -f null -"), "");
    EXPECT_EQ(Shell("sox '" + copy + "' -n"), "");
  }
  // The image is read, never written.
  EXPECT_EQ(ReadBytes(image), card);
}

// Files whose header was never written or was zeroed, from writers and
// formats that recorders use, given a header by --like and --audio-format:
// each copy holds exactly the original's audio and decodes with ffmpeg and
// sox.
TEST(CarveCardTest, HeaderlessFilesOfEveryFormatComeBackAndDecode) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string make;    // {} is the path
    std::string format;  // --audio-format, or empty for --like the original
  };
  const std::string sox = "sox -q -n ";
  const Case cases[] = {
      {"s16.wav", sox + "-r 44100 -b 16 -c 2 {} synth 2 pluck C3 pluck G3", ""},
      {"s24.wav", sox + "-r 48000 -b 24 -c 2 {} synth 2 pluck E3", ""},
      {"s24x6.wav", sox + "-r 48000 -b 24 -c 6 {} synth 1 pluck A2", ""},
      {"f32.wav",
       sox + "-r 48000 -e floating-point -b 32 -c 1 {} synth 2 pluck D3",
       "48000:32:1:float"},
      {"u8.wav", sox + "-r 22050 -b 8 -c 1 {} synth 2 pluck F3", "22050:8:1"},
      {"ffmpeg-s16.wav",
       "ffmpeg -v error -f lavfi -i sine=f=330:d=2:r=48000 -ac 2 -c:a "
       "pcm_s16le {}",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto original = dir.path() / "originals" / c.name;
    std::filesystem::create_directories(original.parent_path());
    std::string command = c.make;
    command.replace(command.find("{}"), 2, Quoted(original));
    ASSERT_EQ(Shell(command), "");
    const std::string bytes = ReadBytes(original);
    const std::string audio = AudioOf(bytes);
    // The header zeroed where it lay, as a recorder leaves it that never
    // wrote it.
    const std::size_t body = bytes.size() - audio.size();
    const auto lost = dir.Write(std::filesystem::path("lost") / c.name,
                                std::string(body, '\0') + audio);
    const auto out = dir.path() / "out";
    std::vector<std::string> args = {"-q", "-d", out.string()};
    if (c.format.empty()) {
      args.insert(args.end(), {"--like", original.string()});
    } else {
      args.insert(args.end(), {"--audio-format", c.format});
    }
    args.push_back(lost.string());
    const Outcome run = Salvage(args);
    ASSERT_EQ(run.status, kAllSalvaged) << run.out << run.err;
    const auto copy = out / c.name;
    const std::string copied = AudioOf(ReadBytes(copy));
    // With --like the header's length is the original's: the audio comes
    // back exactly. A format given alone (mono here: in stereo, which
    // channel comes first is the reference's to tell) keeps the zeroed
    // header's bytes from the first whole frame on as silence before it.
    if (c.format.empty()) {
      EXPECT_TRUE(copied == audio) << run.out;
    } else {
      ASSERT_GE(copied.size(), audio.size());
      const std::size_t silence = copied.size() - audio.size();
      EXPECT_LE(silence, body);
      EXPECT_TRUE(copied.substr(silence) == audio) << run.out;
      // Silence is zero bytes, or 0x80 in unsigned 8-bit audio.
      const char quiet = c.format == "22050:8:1" ? '\x80' : '\0';
      EXPECT_EQ(copied.substr(0, silence), std::string(silence, quiet));
    }
    EXPECT_EQ(Shell("ffmpeg -v error -i " + Quoted(copy) + " -f null -"), "");
    EXPECT_EQ(Shell("sox " + Quoted(copy) + " -n"), "");
  }
}

}  // namespace
}  // namespace brevolt::salvage
