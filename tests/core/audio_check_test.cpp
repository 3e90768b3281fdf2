// The audio read through: its checksum and MD5 check, and the damage rules
// on synthetic recordings, clean and with one fault planted each.
#include "brevolt/audio_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "support/memory_source.h"
#include "support/wav_builder.h"

namespace brevolt {
namespace {

using test::Chunk;
using test::Riff;

// The chunk layout is read from the same in-memory source first, and CheckAudio then reads the
// audio through it.
AudioCheck Check(const std::string& bytes) {
  test::MemorySource source(bytes);
  return CheckAudio(source, ReadChunkLayout(source));
}

// Keeps every finding whose severity is not kNote, so the tests judge only what the check reports
// above a note.
std::vector<Finding> AboveNote(const AudioCheck& check) {
  std::vector<Finding> found;
  for (const Finding& f : check.findings) {
    if (f.severity != Severity::kNote) found.push_back(f);
  }
  return found;
}

using test::MusicWav;
using test::Noise;
using test::Recording;

TEST(AudioCheckTest, TheChecksumCoversTheDataChunkAlone) {
  const std::string audio = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string file =
      Riff(Chunk("fmt ", test::PcmFormat(1, 8000, 8)) +
           Chunk("LIST", "INFOtext") + Chunk("data", audio));
  const AudioCheck check = Check(file);
  // As xxhsum -H2 prints it for the same 36 bytes.
  EXPECT_EQ(check.digest.xxh3, "6d54bb4e6bb9d97a10f98e19d9422276");
  EXPECT_EQ(check.digest.bytes, 36);
  EXPECT_EQ(check.digest.md5, Md5Check::kAbsent);

  // Only the 36 audio bytes are hashed. Changing the LIST text leaves the checksum as it was,
  // while flipping the low bit of the last audio byte changes it.
  std::string tagged = file;
  tagged.replace(tagged.find("text"), 4, "TEXT");
  EXPECT_EQ(Check(tagged).digest.xxh3, check.digest.xxh3);
  std::string changed = file;
  changed[changed.size() - 1] ^= 1;
  EXPECT_NE(Check(changed).digest.xxh3, check.digest.xxh3);

  // A data chunk cut short is read as far as it goes.
  const AudioCheck cut = Check(file.substr(0, file.size() - 6));
  // The six bytes cut from the file's end come off the data chunk, leaving 30 of its 36 bytes.
  EXPECT_EQ(cut.digest.bytes, 30);
  // No data chunk: no audio, and the checksum of no bytes.
  EXPECT_EQ(Check(Riff(Chunk("fmt ", test::PcmFormat()))).digest.xxh3,
            "99aa06d3014798d86001c324468d497f");
}

TEST(AudioCheckTest, TheMd5ChunkIsCheckedAgainstTheAudio) {
  const std::string audio = "abcdefghijklmnopqrstuvwxyz0123456789";
  // md5sum of the same 36 bytes.
  const std::string md5 =
      "\x6d\x22\x86\x30\x12\x65\x51\x2f\x01\x97\x81\xcc\x0c\xe7\xa3\x9f";
  const auto file = [&](const std::string& digest, const std::string& data) {
    return Riff(Chunk("fmt ", test::PcmFormat(1, 8000, 8)) +
                Chunk("data", data) + Chunk("MD5 ", digest));
  };
  EXPECT_EQ(Check(file(md5, audio)).digest.md5, Md5Check::kVerified);
  EXPECT_TRUE(AboveNote(Check(file(md5, audio))).empty());

  // Flipping one bit of byte 7 makes the stored digest disagree with the audio. That gives a
  // mismatch and one finding above note, whose message quotes the stored digest in hex.
  std::string rotten = audio;
  rotten[7] ^= 0x10;
  const AudioCheck mismatch = Check(file(md5, rotten));
  EXPECT_EQ(mismatch.digest.md5, Md5Check::kMismatch);
  ASSERT_EQ(AboveNote(mismatch).size(), 1U);
  EXPECT_EQ(mismatch.findings[0].id, FindingId::kMd5Mismatch);
  EXPECT_NE(mismatch.findings[0].message.find(
                "holds 6d2286301265512f019781cc0ce7a39f"),
            std::string::npos);
  // Not 16 bytes: no MD5 to check.
  EXPECT_EQ(Check(file(md5.substr(0, 15), audio)).digest.md5,
            Md5Check::kAbsent);
}

// What recordings hold and storage damage does not: none of it is damage.
TEST(AudioCheckTest, CleanRecordingsHaveNoFindings) {
  constexpr double kPi2 = 2 * std::numbers::pi;
  struct Case {
    const char* name;
    std::string file;
  };
  // Returns a sample generator for frame f at amplitude 0.5. The channel argument is ignored, so
  // every channel carries the same tone.
  const auto tone = [&](double hz, std::uint32_t rate) {
    return [=](std::int64_t f, int) {
      return 0.5 * std::sin(kPi2 * hz * static_cast<double>(f) / rate);
    };
  };
  // Tone bursts that fade to exact zeros, with digital silence between.
  const auto bursts = [&](std::int64_t f, int) {
    // Each 1.5 s period is one second of half-sine envelope, then half a second of zeros. At t =
    // 1.2 s the phase is 1.2, so the sample is exactly 0.
    const double t = static_cast<double>(f) / 44100;
    const double phase = std::fmod(t, 1.5);
    const double envelope =
        phase < 1.0 ? std::sin(std::numbers::pi * phase) : 0;
    return envelope * 0.6 * std::sin(kPi2 * 330 * t);
  };
  const Case cases[] = {
      {"music, 16-bit", MusicWav(16)},
      {"music, 24-bit", MusicWav(24)},
      {"music, 32-bit float", MusicWav(32, 3)},
      {"music, 8-bit mono", MusicWav(8, 1, 1)},
      {"1 kHz tone at 48 kHz (repeats every three 4 KiB blocks)",
       Recording(1, 16, 2, 48000, 3.0, tone(1000, 48000))},
      {"997 Hz tone, 24-bit",
       Recording(1, 24, 2, 44100, 2.0, tone(997, 44100))},
      {"white noise", Recording(1, 16, 2, 44100, 2.0, Noise)},
      {"square wave", Recording(1, 16, 1, 44100, 2.0,
                                [](std::int64_t f, int) {
                                  // The sign flips every 220 frames, a 440-frame period, which is
                                  // about 100 Hz at 44100 frames a second.
                                  return (f / 220) % 2 ? 0.7 : -0.7;
                                })},
      {"silence with fades", Recording(1, 16, 2, 44100, 4.0, bursts)},
      {"digital silence",
       Recording(1, 16, 2, 44100, 1.0, [](std::int64_t, int) { return 0.0; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioCheck check = Check(c.file);
    // Each remaining finding is reported with its name, offset and message, so a failure shows
    // what was taken for damage.
    for (const Finding& f : AboveNote(check)) {
      ADD_FAILURE() << f.Name() << " at " << f.offset << ": " << f.message;
    }
  }
}

// A file with a mark in every sector (here an Ogg page header) cannot grow
// the findings: past the first of a kind, the rest are counted in one.
TEST(AudioCheckTest, FindingsOfAKindAreCountedPastTheFirstFew) {
  // The data starts at byte 44: the headers fall on the sectors from 512.
  std::string data(512 - 44, '\x40');
  // Each pass adds one 512-byte sector that starts with the six header bytes. Starting from 468
  // filler bytes, the loop runs 512 times before passing 256 KiB, planting 512 headers.
  while (data.size() < std::size_t{256} * 1024) {
    data += std::string("OggS\0\0", 6) + std::string(506, '\x40');
  }
  const std::string file =
      Riff(Chunk("fmt ", test::PcmFormat(2, 44100, 16)) + Chunk("data", data));
  const AudioCheck check = Check(file);
  // 32 findings are listed one by one, plus one that counts the rest, which is why the last one's
  // count exceeds 400 of the 512 planted.
  ASSERT_EQ(check.findings.size(), 33U);
  const Finding& more = check.findings.back();
  EXPECT_EQ(more.id, FindingId::kForeignBytes);
  EXPECT_GT(more.count, 400U);
  EXPECT_NE(more.message.find("the first 32 are listed"), std::string::npos)
      << more.message;
}

// One fault planted in a copy of a recording; it is found, at its place.
TEST(AudioCheckTest, DamageInsideTheAudioIsFoundWhereItIs) {
  // The cases refer to these recordings by reference, and the time check below tells them apart by
  // address.
  const std::string music16 = MusicWav(16);
  const std::string music24 = MusicWav(24);
  const std::string music8ch = MusicWav(16, 1, 8);
  struct Case {
    const char* name;
    const std::string& file;
    std::function<std::int64_t(std::string&)> plant;  // returns the offset
    FindingId id;
    // How far the reported offset may lie from the planted one. A slip allows two frames: 8 bytes
    // at 16-bit stereo, 12 at 24-bit stereo, 32 at 16-bit with eight channels. The other faults
    // must match exactly.
    std::int64_t tolerance;
  };
  const std::string text =
      "Take 12 of the second movement, recorded in the hall on Tuesday. The "
      "strings were a little late in bar 40; use take 14 for that passage. ";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                          std::string("\0\0\0\rIHDR\0\0\0\x30", 12) +
                          std::string(492, 'x');
  const Case cases[] = {
      {"a zeroed sector", music16,
       [](std::string& b) {
         // Sector 300 starts at byte 153600 of the file.
         b.replace(std::size_t{512} * 300, 512, std::string(512, '\0'));
         return std::int64_t{512} * 300;
       },
       FindingId::kZeroedSectors, 0},
      {"eight zeroed sectors, 24-bit", music24,
       [](std::string& b) {
         // The 4096 bytes at 368640 are eight 512-byte sectors zeroed at once.
         b.replace(std::size_t{4096} * 90, 4096, std::string(4096, '\0'));
         return std::int64_t{4096} * 90;
       },
       FindingId::kZeroedSectors, 0},
      {"a lost byte, 16-bit", music16,
       [](std::string& b) {
         // Dropping a byte and appending a zero keeps the file length and the declared data size,
         // while every byte after 300001 shifts by one.
         b.erase(300001, 1);
         b += '\0';
         return std::int64_t{300001};
       },
       FindingId::kFrameSlip, 8},
      {"a lost byte, 16-bit, 8 channels", music8ch,
       [](std::string& b) {
         b.erase(400003, 1);
         b += '\0';
         return std::int64_t{400003};
       },
       FindingId::kFrameSlip, 32},
      {"an inserted byte, 24-bit", music24,
       [](std::string& b) {
         // The inserted byte is balanced by dropping the last one, so only the bytes after 250003
         // move.
         b.insert(b.begin() + 250003, 'z');
         b.pop_back();
         return std::int64_t{250003};
       },
       FindingId::kFrameSlip, 12},
      {"text", music16,
       [&](std::string& b) {
         // The prose is repeated up to 8192 bytes and placed at an odd offset that is not on a
         // sector boundary.
         std::string block;
         while (block.size() < 8192) block += text;
         b.replace(200017, 8192, block.substr(0, 8192));
         return std::int64_t{200017};
       },
       FindingId::kForeignBytes, 0},
      {"another file's header", music24,
       [&](std::string& b) {
         b.replace(std::size_t{512} * 700, png.size(), png);
         return std::int64_t{512} * 700;
       },
       FindingId::kForeignBytes, 0},
      {"a block written twice", music16,
       [](std::string& b) {
         // Copying block 40 over block 100 puts the same 4096 bytes in two places.
         b.replace(std::size_t{4096} * 100, 4096,
                   b.substr(std::size_t{4096} * 40, 4096));
         return std::int64_t{4096} * 100;
       },
       FindingId::kRepeatedBlock, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case plants its fault into a copy, since c.file refers to a recording the other cases
    // share.
    std::string damaged = c.file;
    const std::int64_t at = c.plant(damaged);
    const std::vector<Finding> found = AboveNote(Check(damaged));
    ASSERT_EQ(found.size(), 1U) << found.front().message;
    EXPECT_EQ(found[0].id, c.id) << found[0].message;
    EXPECT_LE(std::abs(found[0].offset - at), c.tolerance) << found[0].message;
    EXPECT_TRUE(found[0].at.has_value());
    // Bytes per second follow from the frame size: 4 for 16-bit stereo, 6 for 24-bit stereo, 16
    // for 16-bit eight-channel audio, chosen by which recording the case refers to.
    const double bytesPerSecond = 44100.0 * (&c.file == &music24    ? 6
                                             : &c.file == &music8ch ? 16
                                                                    : 4);
    // Time is measured from the 44-byte header. The zeroed sector at 153600 in the 16-bit stereo
    // file should read about (153600 - 44) / 176400 = 0.870 s, within 10 ms.
    EXPECT_NEAR(*found[0].at, static_cast<double>(at - 44) / bytesPerSecond,
                0.01);
  }
}

}  // namespace
}  // namespace brevolt
