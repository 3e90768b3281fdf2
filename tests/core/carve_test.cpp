// Carving an image made in memory: recordings with their header, whose
// sizes were never written, and with no header at all, each ended by what
// follows it on the card.
#include "brevolt/carve.h"

#include <gtest/gtest.h>

#include "brevolt/findings.h"
#include "support/audio_bytes.h"
#include "support/memory_source.h"
#include "support/wav_builder.h"

namespace brevolt {
namespace {

using test::AudioOf;
using test::CopyOf;
using test::MemorySource;
using test::NoiseBytes;

constexpr std::int64_t kSector = 512;

// An image put together sector by sector, as a card's clusters hold files.
class Card {
 public:
  // Places `bytes` at the next sector boundary after `gap` empty bytes;
  // returns where.
  std::int64_t Add(const std::string& bytes, std::size_t gap = 0) {
    image_ += std::string(gap, '\0');
    image_.resize((image_.size() + kSector - 1) / kSector * kSector, '\0');
    const auto at = static_cast<std::int64_t>(image_.size());
    image_ += bytes;
    return at;
  }
  [[nodiscard]] const std::string& bytes() const { return image_; }

 private:
  std::string image_;
};

std::string Unfinalised(std::string file) {
  const std::string size(4, '\0');
  file.replace(4, 4, size);
  file.replace(file.find("data") + 4, 4, size);
  return file;
}

TEST(CarveTest, EveryRecordingEndsWhereItsAudioDoes) {
  const std::string finalised = test::MusicWav(16);
  const std::string unfinalised = Unfinalised(test::MusicWav(24));
  // An RF64 recording whose ds64 was never filled in.
  const std::string music24 = AudioOf(test::MusicWav(24));
  const std::string rf64 = "RF64" + test::Le32(0xFFFFFFFF) + "WAVE" +
                           test::Chunk("ds64", std::string(28, '\0')) +
                           test::Chunk("fmt ", test::PcmFormat(2, 44100, 24)) +
                           test::ChunkHeader("data", 0xFFFFFFFF) + music24;
  const std::string headerless = AudioOf(test::MusicWav(16, 1, 2));
  std::string notes;
  while (notes.size() < 4096) notes += "take 3, second verse, louder\n";

  Card card;
  const std::int64_t a = card.Add(finalised, 65536);
  const std::int64_t b = card.Add(unfinalised, 4096);
  const std::int64_t png = card.Add("\x89PNG\r\n\x1a\n" + NoiseBytes(4088, 1));
  const std::int64_t c = card.Add(rf64, 4096);
  card.Add(notes);
  const std::int64_t d = card.Add(headerless);
  card.Add(std::string(std::size_t{2} << 20, '\0'));
  ASSERT_GT(png, b);

  MemorySource image(card.bytes());
  CarveOptions options;
  MemorySource reference(finalised);
  std::string why;
  options.format = ReferenceFormat(reference, why);
  const std::vector<Carving> carvings = CarveImage(image, options).carvings;

  struct Expected {
    std::int64_t offset;
    CarveKind kind;
    CarveEnd end;
    std::string audio;
  };
  const Expected expected[] = {
      {a, CarveKind::kFinalised, CarveEnd::kDeclared, AudioOf(finalised)},
      {b, CarveKind::kUnfinalised, CarveEnd::kOtherFile, music24},
      {c, CarveKind::kUnfinalised, CarveEnd::kNotAudio, music24},
      {d, CarveKind::kHeaderless, CarveEnd::kEmptySectors, headerless},
  };
  ASSERT_EQ(carvings.size(), std::size(expected));
  for (std::size_t i = 0; i < carvings.size(); ++i) {
    SCOPED_TRACE(i);
    const Carving& carving = carvings[i];
    EXPECT_EQ(carving.offset, expected[i].offset);
    EXPECT_EQ(carving.kind, expected[i].kind);
    EXPECT_EQ(carving.end, expected[i].end) << CarveEndName(carving.end);
    const std::string copy = CopyOf(carving.plan, image);
    MemorySource copySource(copy);
    const DeepInspection inspection = InspectDeep(copySource);
    EXPECT_FALSE(inspection.failure);
    EXPECT_EQ(FirstDamaged(inspection.findings), nullptr);
    EXPECT_TRUE(AudioOf(copy) == expected[i].audio)
        << AudioOf(copy).size() << " bytes of audio, not "
        << expected[i].audio.size();
  }
  // Without a format, audio with no header is left where it is.
  const std::vector<Carving> withHeaders = CarveImage(image, {}).carvings;
  EXPECT_EQ(withHeaders.size(), 3U);
}

TEST(CarveTest, ARecordingCutByTheImageEndIsRepairedAndSaysSo) {
  const std::string file = test::MusicWav(16);
  Card card;
  const std::int64_t at = card.Add(file.substr(0, file.size() / 2), 4096);
  MemorySource image(card.bytes());
  const std::vector<Carving> carvings = CarveImage(image, {}).carvings;
  ASSERT_EQ(carvings.size(), 1U);
  EXPECT_EQ(carvings[0].offset, at);
  EXPECT_EQ(carvings[0].end, CarveEnd::kImageEnd);
  EXPECT_EQ(carvings[0].plan.outcome, SalvageOutcome::kRepair);
  const std::string copy = CopyOf(carvings[0].plan, image);
  MemorySource copySource(copy);
  EXPECT_FALSE(InspectDeep(copySource).failure);
  EXPECT_EQ(AudioOf(copy), AudioOf(file).substr(0, AudioOf(copy).size()));
}

TEST(CarveTest, FatVolumesAreFoundWithTheirClusters) {
  // A FAT32 boot sector: 512-byte sectors, 8 to a cluster, 32 reserved,
  // two FATs of 1000 sectors, 200000 sectors in all.
  std::string boot(kSector, '\0');
  const auto put16 = [&](std::size_t at, std::uint16_t value) {
    boot.replace(at, 2, test::Le16(value));
  };
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    boot.replace(at, 4, test::Le32(value));
  };
  put16(11, 512);
  boot[13] = 8;
  put16(14, 32);
  boot[16] = 2;
  put32(32, 200000);
  put32(36, 1000);
  boot[510] = '\x55';
  boot[511] = '\xAA';
  // Alone, and as the first partition of an MBR at sector 2048.
  std::string mbr(kSector, '\0');
  mbr[446 + 4] = '\x0C';
  mbr.replace(446 + 8, 4, test::Le32(2048));
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  const std::string partitioned =
      mbr + std::string(2047 * kSector, '\0') + boot;
  for (const auto& [image, start] :
       {std::pair{boot, std::int64_t{0}},
        std::pair{partitioned, std::int64_t{2048} * 512}}) {
    MemorySource source(image, start + std::int64_t{200000} * 512);
    const std::vector<CarveVolume> volumes = FindVolumes(source);
    ASSERT_EQ(volumes.size(), 1U);
    EXPECT_EQ(volumes[0].kind, "FAT32");
    EXPECT_EQ(volumes[0].cluster, 4096);
    EXPECT_EQ(volumes[0].dataStart, start + std::int64_t{32 + 2 * 1000} * 512);
  }
  MemorySource none(std::string(4096, '\0'));
  EXPECT_TRUE(FindVolumes(none).empty());
}

// A card that fails in places: what it cannot read is counted and taken
// as zeros, and the rest still comes back.
class FailingSource final : public ByteSource {
 public:
  FailingSource(std::string bytes, std::int64_t badFrom, std::int64_t badTo)
      : source_(std::move(bytes)), badFrom_(badFrom), badTo_(badTo) {}
  [[nodiscard]] std::int64_t Size() const override { return source_.Size(); }
  void ReadAt(std::int64_t offset, std::uint8_t* into,
              std::size_t count) override {
    if (offset < badTo_ &&
        offset + static_cast<std::int64_t>(count) > badFrom_) {
      throw std::runtime_error("Input/output error");
    }
    source_.ReadAt(offset, into, count);
  }

 private:
  MemorySource source_;
  std::int64_t badFrom_, badTo_;
};

TEST(CarveTest, UnreadableSectorsAreCountedAndTheRestComesBack) {
  const std::string first = test::MusicWav(16);
  const std::string second = test::MusicWav(24);
  Card card;
  const std::int64_t a = card.Add(first, 4096);
  const std::int64_t bad = card.Add(std::string(4 * kSector, '\x55'));
  const std::int64_t b = card.Add(second);
  card.Add(std::string(4096, '\0'));
  FailingSource image(card.bytes(), bad + kSector, bad + 3 * kSector);
  const CarveResult result = CarveImage(image, {});
  EXPECT_EQ(result.unreadableSectors, 2);
  ASSERT_EQ(result.carvings.size(), 2U);
  EXPECT_EQ(result.carvings[0].offset, a);
  EXPECT_EQ(result.carvings[1].offset, b);
  EXPECT_TRUE(result.failures.empty());
}

// A finalised recording whose declared size covers another recording (its
// file was fragmented, or the size is wrong): both are carved.
TEST(CarveTest, ARecordingInsideAnothersDeclaredSizeIsCarvedToo) {
  std::string outer = test::MusicWav(16);
  const std::string inner = test::MusicWav(24);
  Card card;
  const std::int64_t a = card.Add(outer.substr(0, 65536));
  const std::int64_t b = card.Add(inner);
  MemorySource image(card.bytes());
  const CarveResult result = CarveImage(image, {});
  ASSERT_EQ(result.carvings.size(), 2U);
  EXPECT_EQ(result.carvings[0].offset, a);
  EXPECT_NE(result.carvings[0].note.find(std::to_string(b)), std::string::npos)
      << result.carvings[0].note;
  EXPECT_EQ(result.carvings[1].offset, b);
  const std::string copy = CopyOf(result.carvings[1].plan, image);
  EXPECT_TRUE(AudioOf(copy) == AudioOf(inner));
}

// An unfinalised take with a pause of hiss and a stretch of digital silence
// inside it runs on past both.
TEST(CarveTest, QuietPassagesAndShortSilencesDoNotEndATake) {
  const std::string music = AudioOf(test::MusicWav(16));
  // Hiss at -40 dBFS: as rough as noise, but quiet.
  std::string hiss(65536, '\0');
  std::uint32_t seed = 9;
  for (std::size_t at = 0; at < hiss.size(); at += 2) {
    seed = seed * 1664525 + 1013904223;
    const auto sample = static_cast<std::int16_t>(
        static_cast<std::int32_t>(seed >> 16) % 655 - 327);
    hiss[at] = static_cast<char>(sample & 0xFF);
    hiss[at + 1] = static_cast<char>((sample >> 8) & 0xFF);
  }
  const std::string audio = music + hiss + std::string(262144, '\0') + music;
  const std::string take = Unfinalised(
      test::Riff(test::Chunk("fmt ", test::PcmFormat(2, 44100, 16)) +
                 test::Chunk("data", audio)));
  Card card;
  const std::int64_t at = card.Add(take, 4096);
  card.Add(std::string(std::size_t{2} << 20, '\0'));
  MemorySource image(card.bytes());
  const CarveResult result = CarveImage(image, {});
  ASSERT_EQ(result.carvings.size(), 1U);
  EXPECT_EQ(result.carvings[0].offset, at);
  EXPECT_EQ(result.carvings[0].end, CarveEnd::kEmptySectors);
  EXPECT_TRUE(AudioOf(CopyOf(result.carvings[0].plan, image)) == audio);
}

}  // namespace
}  // namespace brevolt
