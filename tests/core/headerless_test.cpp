// Audio whose header is gone: formats given as text, where the audio is
// found in files damaged the ways recorders and storage damage them, and
// the copies made around it.
#include "brevolt/headerless.h"

#include <gtest/gtest.h>

#include "brevolt/findings.h"
#include "support/audio_bytes.h"
#include "support/memory_source.h"
#include "support/wav_builder.h"

namespace brevolt {
namespace {

using test::CopyOf;
using test::MemorySource;
using test::NoiseBytes;

// The audio of a file that passes, and where it starts.
struct Audio {
  std::string bytes;
  std::int64_t start = 0;
};

// Cuts the data chunk's present bytes out of a file, starting at its body offset. The file must
// have a data chunk, since layout.data is used without a check.
Audio AudioWithStart(const std::string& file) {
  MemorySource source(file);
  const ChunkLayout layout = ReadChunkLayout(source);
  const std::int64_t start = layout.data->BodyOffset();
  return {file.substr(static_cast<std::size_t>(start),
                      static_cast<std::size_t>(layout.data->present)),
          start};
}

// A file with no usable reference fails the test with its reason, and a default RawFormat is
// returned so the test can go on.
RawFormat Reference(const std::string& file) {
  MemorySource source(file);
  std::string why;
  std::optional<RawFormat> format = ReferenceFormat(source, why);
  EXPECT_TRUE(format) << why;
  return format.value_or(RawFormat{});
}

TEST(HeaderlessTest, AudioFormatsGivenAsText) {
  struct Case {
    const char* text;
    std::size_t bodySize;  // 0: refused
    const char* described;
  };
  // The accepted rows show the body sizes: 16 bytes for plain PCM, 40 for 24-bit or more than two
  // channels, 18 for float, mu-law and A-law. The refused rows are 20 bits, zero channels, a
  // missing field, an unknown encoding, a rate not in digits, an empty last field, a 100 Hz rate,
  // and mu-law at 16 bits.
  const Case cases[] = {
      {"44100:16:2", 16, "44100 Hz, 16-bit PCM, 2 channels"},
      {"48000:24:2", 40, "48000 Hz, 24-bit PCM, 2 channels"},
      {"96000:16:6", 40, "96000 Hz, 16-bit PCM, 6 channels"},
      {"48000:32:1:float", 18, "48000 Hz, 32-bit float, 1 channel"},
      {"8000:8:1:mulaw", 18, "8000 Hz, mu-law, 1 channel"},
      {"8000:8:1:alaw", 18, "8000 Hz, A-law, 1 channel"},
      {"48000:24:2:pcm", 40, "48000 Hz, 24-bit PCM, 2 channels"},
      {"48000:20:2", 0, nullptr},
      {"48000:16:0", 0, nullptr},
      {"48000:16", 0, nullptr},
      {"48000:16:2:flac", 0, nullptr},
      {"48k:16:2", 0, nullptr},
      {"48000:16:2:", 0, nullptr},
      {"100:16:2", 0, nullptr},
      {"8000:16:1:mulaw", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    const std::optional<RawFormat> format = ParseRawFormat(c.text, why);
    // A refusal must give no format and a reason that is not empty.
    if (c.bodySize == 0) {
      EXPECT_FALSE(format);
      EXPECT_FALSE(why.empty());
      continue;
    }
    ASSERT_TRUE(format) << why;
    EXPECT_EQ(format->body.size(), c.bodySize);
    EXPECT_EQ(format->Describe(), c.described);
    // A header for it makes a file that passes every check.
    MemorySource file(
        WaveHeader(format->body, std::int64_t{4} * format->BlockAlign()) +
        std::string(static_cast<std::size_t>(4 * format->BlockAlign()),
                    '\x10'));
    // The audio is four blocks of 0x10 bytes. For 44100:16:2 the block align is 4, which gives 16
    // audio bytes after the header.
    const DeepInspection inspection = InspectDeep(file);
    // The message after << is built only when the check fails, that is when failure is set, so
    // what() is never called on an empty optional.
    EXPECT_FALSE(inspection.failure) << inspection.failure->what();
    EXPECT_EQ(FirstDamaged(inspection.findings), nullptr);
  }
}

// The reference file has the 40-byte extensible format of 44100:24:2 and the music's audio, so
// both the whole format chunk and the data start must come back.
TEST(HeaderlessTest, AReferenceGivesItsWholeFormatChunkAndWhereItsAudioStarts) {
  std::string why;
  const std::string music = test::MusicWav(24);
  const std::string extensible =
      test::Riff(test::Chunk("fmt ", ParseRawFormat("44100:24:2", why)->body) +
                 test::Chunk("data", AudioWithStart(music).bytes));
  const RawFormat format = Reference(extensible);
  EXPECT_EQ(format.body.size(), 40U);
  EXPECT_EQ(format.referenceStart, AudioWithStart(extensible).start);
  // A reference needs both chunks. A data chunk alone, a format chunk alone and an empty file are
  // each refused with a reason.
  for (const std::string& unusable :
       {test::Riff(test::Chunk("data", "abcd")),
        test::Riff(test::Chunk("fmt ", test::PcmFormat())), std::string()}) {
    MemorySource source(unusable);
    std::string why;
    EXPECT_FALSE(ReferenceFormat(source, why));
    EXPECT_FALSE(why.empty());
  }
}

// Files damaged the ways recorders and storage damage them: where the
// audio must be found, and which of its bytes the copy must hold.
TEST(HeaderlessTest, TheAudioIsFoundWhereverTheHeaderLeftIt) {
  struct Case {
    const char* name;
    std::uint16_t bits;
    bool withReference;
  };
  for (const Case& c : {Case{"16-bit", 16, true}, Case{"24-bit", 24, true},
                        Case{"24-bit, no reference", 24, false}}) {
    SCOPED_TRACE(c.name);
    const std::string file = test::MusicWav(c.bits);
    const Audio audio = AudioWithStart(file);
    RawFormat format = Reference(file);
    // Without a reference start, PlaceAudio must find the frame phase from the audio alone.
    if (!c.withReference) format.referenceStart.reset();
    const auto start = static_cast<std::size_t>(audio.start);
    // The first 512 bytes are zeroed, which takes the header and the head of the audio with it.
    const std::string zeroedSector = std::string(512, '\0') + file.substr(512);
    struct Damage {
      const char* what;
      std::string bytes;
      std::int64_t audioStart;
      std::string audio;  // what the copy holds
      bool skipped;
    };
    // Each row gives the damaged bytes, where the audio must be found in them, and the audio the
    // copy must hold.
    const Damage damages[] = {
        {"raw audio", audio.bytes, 0, audio.bytes, false},
        {"one byte before the audio", "\x7F" + audio.bytes, 1, audio.bytes,
         false},
        // Two bytes split a 24-bit sample; in 16-bit stereo they only
        // swap the channels (below).
        {"two bytes before the audio", "\x01\x02" + audio.bytes, 2, audio.bytes,
         c.bits == 16},
        {"a sector of another file's bytes", NoiseBytes(512, 7) + audio.bytes,
         512, audio.bytes, false},
        {"the RIFF header zeroed", std::string(12, '\0') + file.substr(12),
         audio.start, audio.bytes, false},
        {"the first sector zeroed", zeroedSector, audio.start,
         std::string(512 - start, '\0') + audio.bytes.substr(512 - start),
         !format.referenceStart},
    };
    for (const Damage& damage : damages) {
      SCOPED_TRACE(damage.what);
      if (damage.skipped) continue;
      MemorySource source(damage.bytes);
      // Placement, plan and copy run in that order. The plan takes the placement and the source's
      // size, and the copy is then judged by deep inspection.
      const AudioPlacement placement = PlaceAudio(source, format);
      ASSERT_TRUE(placement.found) << placement.evidence;
      EXPECT_EQ(placement.start, damage.audioStart) << placement.evidence;
      const SalvagePlan plan = PlanHeaderless(format, placement, source.Size());
      MemorySource copy(CopyOf(plan, source));
      const DeepInspection inspection = InspectDeep(copy);
      EXPECT_FALSE(inspection.failure);
      EXPECT_EQ(FirstDamaged(inspection.findings), nullptr);
      // A second copy is read back through its own chunk layout to compare the audio byte for
      // byte.
      EXPECT_TRUE(AudioWithStart(CopyOf(plan, source)).bytes == damage.audio);
      EXPECT_EQ(plan.audioBytes,
                static_cast<std::int64_t>(damage.audio.size()));
    }
  }
}

// A whole sample's offset in a stereo file only swaps the channels, which
// the audio cannot tell: the report says so.
TEST(HeaderlessTest, AChannelSwapThatTheAudioCannotTellIsReported) {
  const std::string file = test::MusicWav(16);
  RawFormat format = Reference(file);
  // With no reference start, the shift must be judged from the audio alone.
  format.referenceStart.reset();
  // Two bytes are one 16-bit sample. Against 4-byte stereo frames, that makes the left and right
  // channels trade places.
  MemorySource shifted("\x01\x02" + AudioWithStart(file).bytes);
  const AudioPlacement placement = PlaceAudio(shifted, format);
  ASSERT_TRUE(placement.found);
  EXPECT_NE(placement.evidence.find("may be swapped"), std::string::npos)
      << placement.evidence;
}

TEST(HeaderlessTest, WhatReadsAsNoAudioIsRefusedWithTheReason) {
  const RawFormat format = Reference(test::MusicWav(16));
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  // Each row must be refused with its reason, by PlaceAudio and again by the plan.
  const Case cases[] = {
      {"noise", NoiseBytes(200000, 3),
       "no byte phase reads as continuous audio"},
      {"less than a frame", "\x01\x02\x03", "no whole frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(c.bytes);
    const AudioPlacement placement = PlaceAudio(source, format);
    EXPECT_FALSE(placement.found);
    EXPECT_NE(placement.evidence.find(c.reason), std::string::npos)
        << placement.evidence;
    EXPECT_EQ(PlanHeaderless(format, placement, source.Size()).outcome,
              SalvageOutcome::kRefused);
  }
  // Silence is audio: the reference says where its frames start.
  MemorySource silence(std::string(100000, '\0'));
  const AudioPlacement quiet = PlaceAudio(silence, format);
  EXPECT_TRUE(quiet.found);
  // Silence fits every byte phase, so the reference start decides where the frames begin.
  EXPECT_EQ(quiet.start, *format.referenceStart);
}

TEST(HeaderlessTest, AnOddLengthGetsItsPadByteAndLargeCopiesAreRf64) {
  std::string why;
  const RawFormat mono8 = *ParseRawFormat("8000:8:1", why);
  const std::string header = WaveHeader(mono8.body, 3);
  // Three bytes of 8-bit mono make an odd data body, so one zero pad byte follows it.
  MemorySource odd(header + "\x80\x81\x82" + std::string(1, '\0'));
  EXPECT_FALSE(InspectDeep(odd).failure);
  // 5 GiB of data does not fit a 32-bit size, so the header is RF64.
  const std::string rf64 = WaveHeader(mono8.body, std::int64_t{5} << 30);
  EXPECT_EQ(rf64.substr(0, 4), "RF64");
  // The source is given a size past its real bytes, so the 5 GiB of audio is never held in memory.
  MemorySource big(
      rf64, static_cast<std::int64_t>(rf64.size()) + (std::int64_t{5} << 30));
  const ChunkLayout layout = ReadChunkLayout(big);
  ASSERT_TRUE(layout.data);
  // The 5 GiB size must be read back from the header, and the data chunk counts as whole.
  EXPECT_EQ(layout.data->size, std::uint64_t{5} << 30);
  EXPECT_TRUE(layout.data->Whole());
}

}  // namespace
}  // namespace brevolt
