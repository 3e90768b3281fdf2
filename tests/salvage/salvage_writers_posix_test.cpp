// brevolt-salvage on damaged copies of files that sox and ffmpeg wrote: the
// repaired copy's header fields, its audio against the original's surviving
// whole frames, a clean decode by sox and ffmpeg, and the original's bytes
// and times untouched. Then the refusals that need the system: a full disk
// and a read-only OUTDIR, each a small tmpfs (skipped without the right to
// mount one). A tool that is not installed skips its rows
// (scripts/install-deps installs both).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "brevolt/chunk_layout.h"
#include "brevolt/findings.h"
#include "salvage/salvage_test_support.h"
#include "support/memory_source.h"

namespace brevolt::salvage {
namespace {

using test::Chunk;
using test::Le32;
using test::Le64;

bool Installed(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `command` in a shell: what it wrote to standard error, or its exit
// status when it failed without a word; empty when all went well.
std::string Shell(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1 >/dev/null").c_str(), "r");
  if (pipe == nullptr) return "cannot run " + command;
  std::string err;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    err.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  if (status != 0 && err.empty()) err = "exit status " + std::to_string(status);
  return err;
}

void Put(std::string& bytes, std::size_t at, const std::string& value) {
  bytes.replace(at, value.size(), value);
}

ChunkLayout LayoutOf(const std::string& bytes) {
  test::MemorySource source(bytes);
  return ReadChunkLayout(source);
}

struct Times {
  timespec modified{};
  timespec accessed{};
  bool operator==(const Times& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return same(modified, other.modified) && same(accessed, other.accessed);
  }
};

Times TimesOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return {info.st_mtim, info.st_atim};
}

// A valid file from a writer, and where its audio lies.
struct Source {
  std::string bytes;
  std::int64_t dataBody = 0;  // the first audio byte
  std::int64_t dataSize = 0;
  std::int64_t align = 0;
  bool rf64 = false;
};

Source Describe(std::string bytes) {
  const ChunkLayout layout = LayoutOf(bytes);
  Source source;
  source.dataBody = layout.data->BodyOffset();
  source.dataSize = static_cast<std::int64_t>(layout.data->size);
  source.align = layout.format->image.align();
  source.rf64 = layout.IsRf64();
  source.bytes = std::move(bytes);
  return source;
}

// One damage done to a valid file: the damaged bytes, the audio bytes the
// file still holds, and the bytes a copy keeps after the audio.
struct Damage {
  const char* name;
  std::function<std::string(const Source&)> damage;
  std::function<std::int64_t(const Source&)> present;
  std::function<std::string(const Source&)> after = [](const Source&) {
    return std::string();
  };
  bool riffOnly = false;  // a damage that RF64 files do not suffer this way
  bool rf64Only = false;  // a damage only RF64 files suffer
  bool undone = false;    // the copy is the original, byte for byte
};

std::int64_t All(const Source& s) { return s.dataSize; }

// The files salvaged in every row: sox and ffmpeg PCM, each made with the
// data chunk last, except the one carrying bext before and LIST after.
struct Writer {
  const char* name;
  const char* tool;
  const char* command;  // writes OUT from base.wav
};

class SalvageWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Installed("sox")) GTEST_SKIP() << "no sox to make the source audio";
    cd_ = "cd '" + dir_.path().string() + "' && ";
    ASSERT_EQ(Shell(cd_ + "sox -q -n -r 44100 -c 2 -b 16 base.wav synth 0.5 "
                          "sine 440 sine 660"),
              "");
  }

  std::string Make(const Writer& writer) {
    std::string command = writer.command;
    const std::string out = std::string(writer.name) + ".wav";
    command.replace(command.find("OUT"), 3, out);
    EXPECT_EQ(Shell(cd_ + command), "") << writer.name;
    return ReadBytes(dir_.path() / out);
  }

  // Checks one salvaged copy against the source it was damaged from.
  void CheckCopy(const Source& source, const std::string& damaged,
                 const std::filesystem::path& copy, std::int64_t present,
                 const std::string& after) {
    const std::string bytes = ReadBytes(copy);
    const std::int64_t kept = present - present % source.align;
    const std::int64_t pad = kept % 2;
    ASSERT_EQ(
        static_cast<std::int64_t>(bytes.size()),
        source.dataBody + kept + pad + static_cast<std::int64_t>(after.size()));
    // The header as the writer made it, with the sizes made true.
    std::string header = source.bytes.substr(0, source.dataBody);
    const auto riff = static_cast<std::uint32_t>(bytes.size() - 8);
    Put(header, 4, Le32(riff));
    Put(header, source.dataBody - 4, Le32(static_cast<std::uint32_t>(kept)));
    if (source.rf64) {
      const ChunkLayout layout = LayoutOf(source.bytes);
      const auto at = static_cast<std::size_t>(layout.ds64->offset + 8);
      Put(header, at, Le64(riff) + Le64(kept) + Le64(kept / source.align));
    }
    EXPECT_EQ(bytes.substr(0, source.dataBody), header);
    // The audio: the original's surviving whole frames, byte for byte.
    EXPECT_TRUE(bytes.compare(source.dataBody, kept, damaged, source.dataBody,
                              kept) == 0);
    if (pad != 0) {
      EXPECT_EQ(bytes[source.dataBody + kept], '\0');
    }
    EXPECT_EQ(bytes.substr(source.dataBody + kept + pad), after);
    // Both decoders read it without a word.
    const std::string quoted = "'" + copy.string() + "'";
    EXPECT_EQ(Shell("sox -V1 " + quoted + " -t null -"), "");
    if (Installed("ffmpeg")) {
      EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i " + quoted + " -f null -"),
                "");
    }
  }

  test::TempDir dir_;
  std::string cd_;
};

TEST_F(SalvageWritersTest, DamagedFilesGiveCopiesThatPlay) {
  const std::vector<Writer> writers = {
      {"sox-s16", "sox", "sox -q base.wav OUT"},
      {"sox-u8-mono", "sox", "sox -q base.wav -b 8 -c 1 OUT trim 0 0.30001"},
      {"ffmpeg-s24", "ffmpeg",
       "ffmpeg -nostdin -v error -y -i base.wav -c:a pcm_s24le OUT"},
      {"ffmpeg-rf64", "ffmpeg",
       "ffmpeg -nostdin -v error -y -i base.wav -c:a pcm_s16le -rf64 always "
       "OUT"},
  };
  // A LIST chunk of odd size: "INFO", an ISFT of 9 bytes and its pad.
  const std::string list =
      Chunk("LIST", "INFOISFT" + Le32(9) + std::string("Recorder\0", 9));
  const std::vector<Damage> damages = {
      {"truncated mid-frame",
       [](const Source& s) {
         return s.bytes.substr(
             0, s.dataBody + s.dataSize / 2 / s.align * s.align + 1);
       },
       [](const Source& s) { return s.dataSize / 2 / s.align * s.align + 1; }},
      {"truncated on a frame boundary",
       [](const Source& s) {
         return s.bytes.substr(0,
                               s.dataBody + s.dataSize / 3 / s.align * s.align);
       },
       [](const Source& s) { return s.dataSize / 3 / s.align * s.align; }},
      {"header never finalised: 0",
       [](const Source& s) {
         std::string b = s.bytes;
         Put(b, 4, Le32(0));
         Put(b, s.dataBody - 4, Le32(0));
         return b;
       },
       All, nullptr, true},
      {"header never finalised: 0xFFFFFFFF",
       [](const Source& s) {
         std::string b = s.bytes;
         Put(b, 4, Le32(0xFFFFFFFF));
         Put(b, s.dataBody - 4, Le32(0xFFFFFFFF));
         return b;
       },
       All, nullptr, true},
      {"RF64 whose ds64 sizes were never filled in",
       [](const Source& s) {
         std::string b = s.bytes;
         const ChunkLayout layout = LayoutOf(b);
         Put(b, static_cast<std::size_t>(layout.ds64->offset + 8),
             std::string(24, '\0'));
         return b;
       },
       All, nullptr, false, true},
      {"LF became CR LF in an FTP transfer in ASCII mode",
       [](const Source& s) {
         std::string sent;
         for (const char c : s.bytes) {
           if (c == '\n') sent += '\r';
           sent += c;
         }
         return sent;
       },
       All, nullptr, false, false, true},
      {"junk appended",
       [](const Source& s) { return s.bytes + "\x01\x02\x03junk from a copy"; },
       All},
      {"zeros appended",
       [](const Source& s) { return s.bytes + std::string(70000, '\0'); }, All},
      {"RIFF size wrong only",
       [](const Source& s) {
         std::string b = s.bytes;
         Put(b, 4, Le32(static_cast<std::uint32_t>(b.size() + 1000)));
         return b;
       },
       All},
      {"pad byte missing after an odd chunk, LIST after the data",
       [&](const Source& s) {
         std::string tail = list;
         tail.erase(8 + 21, 1);  // the LIST's own pad byte
         return s.bytes + tail;
       },
       All, [&](const Source&) { return std::string(list); }},
      {"bext before and LIST after the data, cut in the LIST",
       [&](const Source& s) {
         // bext goes right before the data chunk's header.
         std::string b = s.bytes;
         b.insert(static_cast<std::size_t>(s.dataBody - 8),
                  Chunk("bext", std::string(602, '\0')));
         b += list;
         return b.substr(0, b.size() - 7);
       },
       All},
  };
  int salvaged = 0;
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    if (!Installed(writer.tool)) continue;
    Source source = Describe(Make(writer));
    for (const Damage& damage : damages) {
      SCOPED_TRACE(damage.name);
      const bool bext = std::string(damage.name).starts_with("bext");
      if ((bext || damage.riffOnly) && source.rf64) continue;
      if (damage.rf64Only && !source.rf64) continue;
      Source base = source;
      if (bext) {
        // The copy's header then carries the bext chunk too.
        std::string b = source.bytes;
        b.insert(static_cast<std::size_t>(source.dataBody - 8),
                 Chunk("bext", std::string(602, '\0')));
        base = Describe(b);
      }
      const std::string damaged = damage.damage(source);
      if (damaged == source.bytes) continue;  // nothing there to damage
      const auto path = dir_.Write("in/damaged.wav", damaged);
      const Times before = TimesOf(path);
      const auto outdir = dir_.path() / "out";
      std::filesystem::remove_all(outdir);
      const Outcome run = Salvage({"-q", "-d", outdir.string(), path.string()});
      ASSERT_EQ(run.status, kAllSalvaged) << run.out << run.err;
      EXPECT_NE(run.out.find(": salvaged to "), std::string::npos) << run.out;
      EXPECT_TRUE(TimesOf(path) == before);
      EXPECT_EQ(ReadBytes(path), damaged);
      if (damage.undone) {
        EXPECT_EQ(ReadBytes(outdir / "damaged.wav"), source.bytes);
      } else {
        CheckCopy(base, damaged, outdir / "damaged.wav", damage.present(base),
                  damage.after ? damage.after(base) : std::string());
      }
      EXPECT_EQ(FilesUnder(outdir), std::vector<std::string>{"damaged.wav"});
      ++salvaged;
    }
  }
  EXPECT_GT(salvaged, 0);
}

// Writers streaming into a pipe cannot go back to write their sizes: each
// leaves its own mark (placeholders, a ds64 of zeros, 0xFFFFFFFF). No loss
// is claimed, and the copy holds every byte of audio after the header (tee
// writes the file from the pipe, as a shell's > would); two
// such files joined with cat give one copy each.
TEST_F(SalvageWritersTest, FilesStreamedIntoAPipeKeepAllTheirAudio) {
  const std::vector<Writer> writers = {
      // Given a WAV file, sox knows the length; synthesised audio it does not.
      {"sox-pipe", "sox",
       "sox -q -n -r 8000 -c 2 -b 16 -t wav - synth 0.5 sine 440 | tee OUT"},
      {"espeak-pipe", "espeak-ng",
       "espeak-ng --stdout 'one two three' | tee OUT"},
      {"gstreamer-pipe", "gst-launch-1.0",
       "gst-launch-1.0 -q filesrc location=base.wav ! wavparse ! wavenc ! "
       "fdsink fd=1 2>/dev/null | tee OUT"},
      {"ffmpeg-pipe", "ffmpeg",
       "ffmpeg -nostdin -v error -i base.wav -f wav - | tee OUT"},
      {"ffmpeg-rf64-pipe", "ffmpeg",
       "ffmpeg -nostdin -v error -i base.wav -rf64 always -f wav - | tee "
       "OUT"},
  };
  int tried = 0;
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    if (!Installed(writer.tool)) continue;
    const std::string bytes = Make(writer);
    test::MemorySource memory(bytes);
    const DeepInspection inspection = InspectDeep(memory);
    ASSERT_TRUE(inspection.layout && inspection.layout->data)
        << bytes.size() << " bytes";
    const std::int64_t body = inspection.layout->data->BodyOffset();
    const std::int64_t audio = static_cast<std::int64_t>(bytes.size()) - body;
    bool unfinalised = false;
    for (const Finding& f : inspection.findings) {
      EXPECT_NE(f.Name(), "data-truncated") << f.message;
      EXPECT_NE(f.Name(), "riff-truncated") << f.message;
      EXPECT_FALSE(f.missingBytes.has_value()) << f.message;
      if (f.Name() == "header-unfinalised") {
        unfinalised = true;
        EXPECT_TRUE(f.recoverable);
        EXPECT_EQ(f.bytes, audio) << f.message;
      }
    }
    EXPECT_TRUE(unfinalised);
    const auto in =
        dir_.Write("in/" + std::string(writer.name) + ".wav", bytes + bytes);
    const auto outdir = dir_.path() / "out";
    std::filesystem::remove_all(outdir);
    const Outcome run = Salvage({"-q", "-d", outdir.string(), in.string()});
    ASSERT_EQ(run.status, kAllSalvaged) << run.out << run.err;
    const std::string name = writer.name;
    EXPECT_EQ(FilesUnder(outdir),
              (std::vector<std::string>{name + ".take2.wav", name + ".wav"}));
    for (const std::string& copy : {name + ".wav", name + ".take2.wav"}) {
      const std::string made = ReadBytes(outdir / copy);
      const std::int64_t align = inspection.layout->format->image.align();
      ASSERT_GT(align, 0);
      const std::int64_t kept = audio - audio % align;
      ASSERT_GE(made.size(), static_cast<std::size_t>(kept));
      EXPECT_EQ(made.substr(made.size() - kept - kept % 2, kept),
                bytes.substr(static_cast<std::size_t>(body), kept));
      const std::string quoted = "'" + (outdir / copy).string() + "'";
      EXPECT_EQ(Shell("sox -V1 " + quoted + " -t null -"), "");
      if (Installed("ffmpeg")) {
        EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i " + quoted + " -f null -"),
                  "");
      }
    }
    ++tried;
  }
  EXPECT_GT(tried, 0);
}

// A tmpfs mounted on `folder` for one test; skips it where mounting is not
// allowed.
class Mount {
 public:
  Mount(const std::filesystem::path& folder, const std::string& options)
      : folder_(folder) {
    std::filesystem::create_directories(folder);
    mounted_ = std::system(("mount -t tmpfs -o " + options + " tmpfs '" +
                            folder.string() + "' 2>/dev/null")
                               .c_str()) == 0;
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() {
    if (mounted_) {
      std::system(("umount '" + folder_.string() + "'").c_str());
    }
  }
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

TEST(SalvageSystemTest, AFullDiskLeavesNoPartialCopy) {
  test::TempDir dir;
  const std::string fmt = Chunk("fmt ", test::PcmFormat(2, 48000, 16));
  const std::string whole =
      test::Riff(fmt + Chunk("data", std::string(3 << 20, '\x41')));
  const auto original = dir.Write("in/long.wav", whole.substr(0, 2 << 20));
  Mount disk(dir.path() / "small", "size=1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const auto copy = dir.path() / "small" / "long.wav";
  const Outcome run =
      Salvage({"-q", "-d", (dir.path() / "small").string(), original.string()});
  EXPECT_EQ(run.status, kTrouble);
  EXPECT_EQ(run.out, original.string() + ": error: cannot write " +
                         copy.string() + ": No space left on device\n");
  EXPECT_TRUE(FilesUnder(dir.path() / "small").empty());
  EXPECT_EQ(ReadBytes(original), whole.substr(0, 2 << 20));
}

TEST(SalvageSystemTest, AReadOnlyOutdirIsAnErrorNamingTheCopy) {
  test::TempDir dir;
  const std::string fmt = Chunk("fmt ", test::PcmFormat(1, 8000, 16));
  const auto original = dir.Write(
      "cut.wav",
      test::Riff(fmt + Chunk("data", std::string(800, 'a'))).substr(0, 500));
  Mount readOnly(dir.path() / "ro", "ro,size=1m");
  if (!readOnly.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const Outcome run =
      Salvage({"-q", "-d", (dir.path() / "ro").string(), original.string()});
  EXPECT_EQ(run.status, kTrouble);
  EXPECT_EQ(run.out, original.string() + ": error: cannot write " +
                         (dir.path() / "ro" / "cut.wav").string() +
                         ": Read-only file system\n");
}

}  // namespace
}  // namespace brevolt::salvage
