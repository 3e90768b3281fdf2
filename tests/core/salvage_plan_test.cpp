// The salvage planner against crafted files: each damaged row must give
// exactly the bytes of the file it was made from (less what was lost), the
// repairs that say so, and a copy that passes both inspections.
#include "brevolt/salvage_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <string>
#include <vector>

#include "support/memory_source.h"
#include "support/wav_builder.h"

namespace brevolt {
namespace {

using test::Chunk;
using test::ChunkHeader;
using test::ExtensibleFormat;
using test::Le16;
using test::Le32;
using test::Le64;
using test::PcmFormat;
using test::Riff;
using test::RiffWithSize;

// 16-bit stereo at 8000 Hz: 4-byte frames, 32000 bytes a second. The data
// chunk's header is at 36, its body at 44.
const std::string kFmt = Chunk("fmt ", PcmFormat(2, 8000, 16));
// 12 bytes of RIFF header plus the 24-byte format chunk put the data header at 36.
const std::int64_t kDataAt = 36;

// Audio whose every byte tells its offset, so that a misplaced range shows.
std::string Audio(std::size_t bytes) {
  // Values run 1 to 251 and are never zero. Any shift of under 251 bytes therefore changes what
  // lands at an offset. The value 10 (LF) comes back once every 251 bytes.
  std::string audio(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) {
    audio[i] = static_cast<char>(1 + i % 251);
  }
  return audio;
}

std::string Ds64(std::uint64_t riff, std::uint64_t data,
                 std::uint64_t samples) {
  // The body is the 64-bit RIFF size, data size and sample count, then a zero table length. That
  // is 28 bytes, or 36 with the chunk header.
  return Chunk("ds64", Le64(riff) + Le64(data) + Le64(samples) + Le32(0));
}

// RF64 with the 32-bit sizes left to ds64, as RF64 writers leave them.
std::string Rf64(const std::string& chunksAfterDs64, std::uint64_t dataSize,
                 std::uint64_t frames) {
  // The ds64 RIFF size counts "WAVE" (4 bytes), the 36-byte ds64 chunk, and the chunks after it.
  const std::string ds64 =
      Ds64(4 + 36 + chunksAfterDs64.size(), dataSize, frames);
  // The 32-bit RIFF size is 0xFFFFFFFF, which points readers to ds64.
  return RiffWithSize(ds64 + chunksAfterDs64, 0xFFFFFFFF, "RF64");
}

struct Planned {
  DeepInspection inspection;
  SalvagePlan plan;
};

// Both the inspection and the plan made from it are kept, so tests can check the findings as well
// as the plan.
Planned Plan(test::MemorySource& source) {
  Planned planned;
  planned.inspection = InspectDeep(source);
  planned.plan = PlanSalvage(planned.inspection);
  return planned;
}

// The whole copy, for small files.
std::string Bytes(ByteSource& copy) {
  // The copy is read in one call, so this suits only copies small enough for memory.
  std::string bytes(static_cast<std::size_t>(copy.Size()), '\0');
  copy.ReadAt(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  return bytes;
}

std::vector<std::string> Fields(const SalvagePlan& plan) {
  std::vector<std::string> fields;
  for (const SalvageRepair& repair : plan.repairs) {
    fields.push_back(repair.field);
  }
  return fields;
}

// The copy passes the fixed tests and has no damaged finding.
void ExpectPasses(ByteSource& copy) {
  const DeepInspection again = InspectDeep(copy);
  EXPECT_FALSE(again.failure.has_value())
      << (again.failure ? again.failure->what() : "");
  for (const Finding& f : again.findings) {
    EXPECT_NE(f.severity, Severity::kDamaged) << f.Name() << ": " << f.message;
  }
}

// dropped is the count of source bytes left out of the copy; it stays 0 unless a row sets it.
struct RepairCase {
  const char* name;
  std::string damaged;
  std::string expected;             // the copy, byte for byte
  std::vector<std::string> fields;  // the repairs, in offset order
  std::int64_t dropped = 0;
};

TEST(SalvagePlanTest, RepairsGiveTheExpectedCopy) {
  const std::string audio = Audio(32000);
  const std::string whole = Riff(kFmt + Chunk("data", audio));
  const std::string odd = Chunk("fmt ", PcmFormat(1, 8000, 8));
  const std::string bext = Chunk("bext", std::string(602, 'b'));
  const std::string list =
      Chunk("LIST", "INFOISFT" + Le32(9) + std::string("Recorder\0", 9));
  const std::string fact = Chunk("fact", Le32(8000));
  const std::string floatFmt =
      Chunk("fmt ", Le16(3) + PcmFormat(1, 8000, 32).substr(2) + Le16(0));
  // Worked example for the first row: 1002 bytes of audio with 4-byte frames keep 1000. The 2
  // bytes of the cut frame are dropped, and the data repair names them.
  const std::vector<RepairCase> cases = {
      {"truncated mid-frame",
       whole.substr(0, 44 + 1002),
       Riff(kFmt + Chunk("data", audio.substr(0, 1000))),
       {"RIFF size", "data size", "data"},
       2},
      {"truncated on a frame boundary",
       whole.substr(0, 44 + 1000),
       Riff(kFmt + Chunk("data", audio.substr(0, 1000))),
       {"RIFF size", "data size"}},
      {"header never finalised: 0",
       RiffWithSize(kFmt + ChunkHeader("data", 0) + audio, 0),
       whole,
       {"RIFF size", "data size"}},
      {"header never finalised: 0xFFFFFFFF",
       RiffWithSize(kFmt + ChunkHeader("data", 0xFFFFFFFF) + audio, 0xFFFFFFFF),
       whole,
       {"RIFF size", "data size"}},
      {"junk appended",
       whole + "JUNKJUNK garbage",
       whole,
       {"trailing bytes"},
       16},
      {"zeros appended",
       whole + std::string(5000, '\0'),
       whole,
       {"trailing bytes"},
       5000},
      {"RIFF size short",
       RiffWithSize(kFmt + Chunk("data", audio), 20),
       whole,
       {"RIFF size"}},
      {"RIFF size long",
       RiffWithSize(kFmt + Chunk("data", audio), 40000),
       whole,
       {"RIFF size"}},
      {"pad byte left out after an odd chunk",
       Riff(kFmt + Chunk("data", audio) + ChunkHeader("LIST", 5) + "INFOx" +
            Chunk("cue ", Le32(0))),
       Riff(kFmt + Chunk("data", audio) + Chunk("LIST", "INFOx") +
            Chunk("cue ", Le32(0))),
       {"RIFF size", "pad byte"}},
      {"odd audio cut short gets its final pad byte",
       Riff(odd + Chunk("data", audio.substr(0, 1000))).substr(0, 44 + 501),
       Riff(odd + Chunk("data", audio.substr(0, 501))),
       {"RIFF size", "data size", "pad byte"}},
      {"bext before and LIST after the data, cut in the LIST",
       [&] {
         const std::string file =
             Riff(kFmt + bext + Chunk("data", audio) + list);
         return file.substr(0, file.size() - 10);
       }(),
       Riff(kFmt + bext + Chunk("data", audio)),
       {"RIFF size", "chunk"},
       static_cast<std::int64_t>(list.size()) - 10},
      {"bext before the data, header never finalised",
       RiffWithSize(kFmt + bext + ChunkHeader("data", 0) + audio, 0),
       Riff(kFmt + bext + Chunk("data", audio)),
       {"RIFF size", "data size"}},
      {"fact count of a cut float file",
       Riff(floatFmt + fact + Chunk("data", audio)).substr(0, 58 + 400),
       Riff(floatFmt + Chunk("fact", Le32(100)) +
            Chunk("data", audio.substr(0, 400))),
       {"RIFF size", "fact sample count", "data size"}},
      {"zero bytes between the chunks",
       Riff(kFmt + std::string(64, '\0') + Chunk("data", audio)),
       whole,
       {"RIFF size", "chunk"},
       64},
      {"RF64 truncated",
       Rf64(kFmt + Chunk("data", audio), 32000, 8000).substr(0, 80 + 1000),
       RiffWithSize(Ds64(4 + 36 + 24 + 8 + 1000, 1000, 250) + kFmt +
                        Chunk("data", audio.substr(0, 1000)),
                    4 + 36 + 24 + 8 + 1000, "RF64"),
       {"RIFF size", "ds64 RIFF size", "ds64 data size", "ds64 sample count",
        "data size"}},
      {"RF64 without ds64",
       RiffWithSize(kFmt + ChunkHeader("data", 0xFFFFFFFF) + audio, 0xFFFFFFFF,
                    "RF64"),
       RiffWithSize(Ds64(4 + 36 + 24 + 8 + 32000, 32000, 8000) + kFmt +
                        Chunk("data", audio),
                    4 + 36 + 24 + 8 + 32000, "RF64"),
       {"RIFF size", "ds64", "data size"}},
      {"RF64 whose ds64 was never filled in",
       RiffWithSize(Ds64(0, 0, 0) + kFmt + ChunkHeader("data", 0xFFFFFFFF) +
                        audio,
                    0xFFFFFFFF, "RF64"),
       RiffWithSize(Ds64(4 + 36 + 24 + 8 + 32000, 32000, 8000) + kFmt +
                        Chunk("data", audio),
                    4 + 36 + 24 + 8 + 32000, "RF64"),
       {"RIFF size", "ds64 RIFF size", "ds64 data size", "ds64 sample count",
        "data size"}},
      {"placeholder sizes of a writer streaming into a pipe",
       RiffWithSize(kFmt + ChunkHeader("data", 0x7FFFF000) + audio,
                    0x7FFFF024),
       whole,
       {"RIFF size", "data size"}},
      {"LF became CR LF in a text-mode transfer",
       [&] {
         std::string sent;
         for (const char c : whole) {
           if (c == '\n') sent += '\r';
           sent += c;
         }
         return sent;
       }(),
       whole,
       {"line ends"},
       32000 / 251 + 1},
      {"two recordings joined: the first is the copy",
       whole + whole,
       whole,
       {"recordings"},
       static_cast<std::int64_t>(whole.size())},
      {"data chunk before the format chunk",
       Riff(Chunk("data", audio) + kFmt),
       whole,
       {"chunk"}},
      {"a second format chunk",
       Riff(kFmt + Chunk("fmt ", PcmFormat(1, 44100, 8)) + Chunk("data", audio)),
       whole,
       {"RIFF size", "chunk"},
       24},
      {"block align and byte rate that channels and bits contradict",
       Riff(Chunk("fmt ", Le16(1) + Le16(2) + Le32(8000) + Le32(8000) +
                              Le16(1) + Le16(16)) +
            Chunk("data", audio)),
       whole,
       {"byte rate", "block align"}},
      {"a chunk with an unprintable id",
       Riff(kFmt + Chunk(std::string("\x01\x02\x03\x04", 4), "abcd") +
            Chunk("data", audio)),
       whole,
       {"RIFF size", "chunk"},
       12},
      {"GSM 6.10 cut short: the fact count made true",
       [&] {
         // This is GSM 6.10 mono: 65-byte blocks of 320 samples each. It declares 75 blocks, but
         // only 37 blocks and 10 bytes are present. The 10 bytes are dropped, fact becomes 37 ×
         // 320, and the odd 2405-byte body gets a pad byte.
         const std::string gsm =
             Chunk("fmt ", Le16(0x31) + Le16(1) + Le32(8000) + Le32(1625) +
                               Le16(65) + Le16(0) + Le16(2) + Le16(320));
         return RiffWithSize(gsm + Chunk("fact", Le32(24000)) +
                                 ChunkHeader("data", 65 * 75) +
                                 audio.substr(0, 65 * 37 + 10),
                             4 + 28 + 12 + 8 + 65 * 75);
       }(),
       Riff(Chunk("fmt ", Le16(0x31) + Le16(1) + Le32(8000) + Le32(1625) +
                              Le16(65) + Le16(0) + Le16(2) + Le16(320)) +
            Chunk("fact", Le32(37 * 320)) +
            Chunk("data", audio.substr(0, std::size_t{65} * 37))),
       {"RIFF size", "fact sample count", "data size", "data", "pad byte"},
       10},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemorySource source(c.damaged);
    const Planned planned = Plan(source);
    const SalvagePlan& plan = planned.plan;
    ASSERT_EQ(plan.outcome, SalvageOutcome::kRepair) << plan.reason;
    // PlannedCopy reads the copy the plan describes from the source, as a ByteSource, without
    // writing a file.
    PlannedCopy copy(plan, source);
    EXPECT_EQ(Bytes(copy), c.expected);
    EXPECT_EQ(Fields(plan), c.fields);
    EXPECT_EQ(plan.bytesDropped, c.dropped);
    // Every repair must say what it did.
    for (const SalvageRepair& repair : plan.repairs) {
      EXPECT_FALSE(repair.action.empty());
    }
    ExpectPasses(copy);
  }
}

TEST(SalvagePlanTest, RepairsNameTheirValuesAndTheAudioKept) {
  const std::string audio = Audio(32000);
  test::MemorySource source(
      RiffWithSize(kFmt + ChunkHeader("data", 0) + audio + "x", 0));
  const SalvagePlan plan = Plan(source).plan;
  ASSERT_EQ(plan.repairs.size(), 3U);
  const SalvageRepair& riff = plan.repairs[0];
  EXPECT_EQ(riff.offset, 4);
  EXPECT_EQ(riff.oldValue, 0U);
  // 4 ("WAVE") + 24 (fmt) + 8 (data header) + 32000 = 32036.
  EXPECT_EQ(riff.newValue, 4U + 24 + 8 + 32000);
  EXPECT_EQ(riff.action, "RIFF size 0 set to 32036, what the copy holds");
  const SalvageRepair& data = plan.repairs[1];
  // The data size field follows the 4-byte id of the data header at 36, so it sits at 40.
  EXPECT_EQ(data.offset, kDataAt + 4);
  EXPECT_EQ(data.newValue, 32000U);
  // The stray byte ran with the audio, whose size was unknown: it is the
  // start of a frame cut short.
  EXPECT_EQ(plan.repairs[2].bytesDropped, 1);
  EXPECT_EQ(plan.audioBytes, 32000);
  EXPECT_EQ(plan.frames, 8000);
  ASSERT_TRUE(plan.seconds.has_value());
  // 8000 frames at 8000 Hz make one second.
  EXPECT_DOUBLE_EQ(*plan.seconds, 1.0);
}

TEST(SalvagePlanTest, RefusesWhatCannotBePlayed) {
  const std::string audio = Audio(4000);
  struct RefusalCase {
    const char* name;
    std::string bytes;
    std::string reason;  // the start of it
  };
  const std::string aiff = "FORM" + Le32(100) + "AIFF" + std::string(100, 'a');
  const std::vector<RefusalCase> cases = {
      {"no format chunk", Riff(Chunk("data", audio)), "no format chunk"},
      {"contradicting format: no channels, no block align",
       Riff(Chunk("fmt ", Le16(1) + Le16(0) + Le32(8000) + Le32(0) + Le16(0) +
                              Le16(16)) +
            Chunk("data", audio)),
       "contradicting format: "},
      {"contradicting format: block align 0 where the format does not fix it",
       Riff(Chunk("fmt ", Le16(0x11) + Le16(2) + Le32(8000) + Le32(32000) +
                              Le16(0) + Le16(4)) +
            ChunkHeader("data", 8000) + audio),
       "contradicting format: block align 0"},
      {"another format", aiff, "another format: AIFF"},
      {"nothing after the header",
       RiffWithSize(kFmt + ChunkHeader("data", 4000), 4000), "nothing after"},
      {"less than one frame",
       RiffWithSize(kFmt + ChunkHeader("data", 4000) + "abc", 4000),
       "nothing after"},
      {"no data chunk, cut in the metadata",
       Riff(kFmt + Chunk("LIST", std::string(100, 'l'))).substr(0, 80),
       "no data chunk"},
      {"two data chunks",
       Riff(kFmt + Chunk("data", audio) + Chunk("data", audio)),
       "more than one data chunk"},
      {"all zeros", std::string(5000, '\0'), "no header"},
      {"CR LF became LF in a text-mode transfer",
       [] {
         // Each 256-byte block holds a CR LF at 13 and a lone CR at 100. Once the CRs of the pairs
         // are taken out, the lone CRs remain.
         std::string paired;  // each block: one CR LF and a lone CR
         for (int block = 0; block < 1024; ++block) {
           std::string b = Audio(256);
           b[13] = '\r';
           b[14] = '\n';
           b[100] = '\r';
           paired += b;
         }
         std::string sent = Riff(kFmt + Chunk("data", paired));
         // The search starts over after each erase, so a pair formed by an erase is removed too.
         for (std::size_t at; (at = sent.find("\r\n")) != std::string::npos;) {
           sent.erase(at, 1);
         }
         return sent;
       }(),
       "a text-mode (ASCII) transfer took CR bytes out"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemorySource source(c.bytes);
    const SalvagePlan plan = Plan(source).plan;
    EXPECT_EQ(plan.outcome, SalvageOutcome::kRefused);
    EXPECT_EQ(plan.reason.substr(0, c.reason.size()), c.reason) << plan.reason;
    // A refused plan has no pieces to copy.
    EXPECT_TRUE(plan.pieces.empty());
  }
}

TEST(SalvagePlanTest, FineFilesAreLeftAlone) {
  const std::string audio = Audio(4000);
  const std::string oddFmt = Chunk("fmt ", PcmFormat(1, 8000, 8));
  const std::string cases[] = {
      Riff(kFmt + Chunk("data", audio)),
      // Odd audio that ends the file without its pad byte is only a note.
      RiffWithSize(oddFmt + ChunkHeader("data", 801) + audio.substr(0, 801),
                   4 + 24 + 8 + 801),
  };
  for (const std::string& bytes : cases) {
    test::MemorySource source(bytes);
    const SalvagePlan plan = Plan(source).plan;
    EXPECT_EQ(plan.outcome, SalvageOutcome::kFine) << plan.reason;
    EXPECT_TRUE(plan.repairs.empty());
  }
}

// What a finding and a refusal say names what is there, not what a field
// would read as.
TEST(SalvagePlanTest, FindingsAndRefusalsSayWhatIsThere) {
  const std::string audio = Audio(4000);
  struct TextCase {
    const char* name;
    std::string bytes;
    std::string_view finding;
    std::string message;  // a part of it
    std::string reason;   // a part of the refusal, or empty: no refusal
  };
  // There are 270 runs, each an 8-byte all-zero chunk header with size 0 and then an empty JUNK
  // chunk, all before the data.
  std::string zeroRuns = kFmt;
  for (int i = 0; i < 270; ++i)
    zeroRuns += std::string(8, '\0') + "JUNK" + Le32(0);
  const std::vector<TextCase> cases = {
      {"format chunk cut short",
       Riff(ChunkHeader("fmt ", 16) + "abcdefghij").substr(0, 30),
       "fmt-too-small", "format chunk of 16 bytes, cut short after 10",
       "the format chunk is cut short: 10 of its 16 bytes"},
      {"a 14-byte PCM format",
       Riff(Chunk("fmt ", PcmFormat(2, 8000, 16).substr(0, 14)) +
            Chunk("data", audio)),
       "fmt-no-bits", "a format chunk of 14 bytes has no bits per sample",
       "contradicting format"},
      {"a zeroed data header before the audio",
       Riff(kFmt + std::string(8, '\0') + audio), "no-data", "no data chunk",
       "no data chunk: no header says where audio starts in the 4008 bytes"},
      {"empty chunk headers of zeros, many times",
       Riff(zeroRuns + Chunk("data", audio)), "chunk-id-unprintable",
       "an empty chunk with an all-zero id", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemorySource source(c.bytes);
    const Planned planned = Plan(source);
    const auto found = std::find_if(
        planned.inspection.findings.begin(), planned.inspection.findings.end(),
        [&](const Finding& f) { return f.Name() == c.finding; });
    ASSERT_NE(found, planned.inspection.findings.end());
    EXPECT_NE(found->message.find(c.message), std::string::npos)
        << found->message;
    if (c.finding == "chunk-id-unprintable") {
      // The 270 runs make a single finding with a count of 270, not 270 findings.
      EXPECT_EQ(found->count, 270u);
    }
    if (!c.reason.empty()) {
      EXPECT_EQ(planned.plan.outcome, SalvageOutcome::kRefused);
      EXPECT_NE(planned.plan.reason.find(c.reason), std::string::npos)
          << planned.plan.reason;
    }
  }
}

// Whole frames after the data chunk that continue the audio are dropped as
// junk unless the user asks to keep them; junk is dropped either way.
TEST(SalvagePlanTest, TrailingAudioIsKeptOnRequest) {
  // 8000 stereo frames of a 300 Hz tone make 32000 bytes. The declared chunk holds the first 8000,
  // and the other 24000 run on after it.
  std::string sine;  // 16-bit stereo at 8000 Hz
  for (int i = 0; i < 8000; ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(
        9000 * std::sin(i * 2 * std::numbers::pi * 300 / 8000)));
    sine += Le16(v) + Le16(v);
  }
  const std::string declared = Riff(kFmt + Chunk("data", sine.substr(0, 8000)));
  test::MemorySource earlier(declared + sine.substr(8000));
  const DeepInspection inspection = InspectDeep(earlier);
  SalvageOptions keep;
  keep.keepTrailingAudio = true;
  const SalvagePlan dropped = PlanSalvage(inspection);
  const SalvagePlan kept = PlanSalvage(inspection, keep);
  EXPECT_EQ(dropped.audioBytes, 8000);
  // The drop repair must name the option that would keep the audio.
  EXPECT_NE(dropped.repairs.back().action.find("--keep-trailing-audio"),
            std::string::npos);
  ASSERT_EQ(kept.outcome, SalvageOutcome::kRepair);
  EXPECT_EQ(kept.audioBytes, 32000);
  PlannedCopy copy(kept, earlier);
  EXPECT_EQ(Bytes(copy), Riff(kFmt + Chunk("data", sine)));

  test::MemorySource junk(declared + std::string(8000, 'j'));
  // Bytes of 'j' do not continue the tone, so they are dropped even when trailing audio is kept.
  EXPECT_EQ(PlanSalvage(InspectDeep(junk), keep).audioBytes, 8000);
}

// Copies past 4 GiB: the audio is never held, only its size is known (the
// source reads zeros past its few real bytes).
TEST(SalvagePlanTest, CopiesPastFourGiBAreRf64) {
  const std::int64_t audio = std::int64_t{5} << 30;  // 5 GiB, whole frames
  struct LargeCase {
    const char* name;
    std::string head;
    std::vector<std::string> fields;
  };
  const std::vector<LargeCase> cases = {
      {"RIFF recording never finalised",
       RiffWithSize(kFmt + ChunkHeader("data", 0xFFFFFFFF), 0xFFFFFFFF),
       {"container", "ds64"}},
      {"RF64 truncated",
       RiffWithSize(Ds64(std::uint64_t{8} << 30, std::uint64_t{8} << 30,
                         std::uint64_t{2} << 30) +
                        kFmt + ChunkHeader("data", 0xFFFFFFFF),
                    0xFFFFFFFF, "RF64"),
       {"ds64 RIFF size", "ds64 data size", "ds64 sample count"}},
  };
  for (const LargeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The source holds only the head; the audio beyond it reads as zeros.
    test::MemorySource source(c.head,
                              static_cast<std::int64_t>(c.head.size() + audio));
    const SalvagePlan plan = Plan(source).plan;
    ASSERT_EQ(plan.outcome, SalvageOutcome::kRepair) << plan.reason;
    EXPECT_TRUE(plan.rf64);
    EXPECT_EQ(Fields(plan), c.fields);
    // The copy is 12 + 36 (ds64) + 24 (fmt) + 8 (data header) + 5 GiB of audio. The ds64 RIFF size
    // is this less 8, and the sample count is the audio over 4-byte frames.
    const std::int64_t size = 12 + 36 + 24 + 8 + audio;
    EXPECT_EQ(plan.copySize, size);
    PlannedCopy copy(plan, source);
    std::string head(80, '\0');
    copy.ReadAt(0, reinterpret_cast<std::uint8_t*>(head.data()), head.size());
    EXPECT_EQ(head, RiffWithSize(Ds64(static_cast<std::uint64_t>(size - 8),
                                      static_cast<std::uint64_t>(audio),
                                      static_cast<std::uint64_t>(audio / 4)) +
                                     kFmt + ChunkHeader("data", 0xFFFFFFFF),
                                 0xFFFFFFFF, "RF64"));
    // The fixed reader sees only 32-bit sizes, so past 4 GiB only the deep
    // inspection can judge the copy.
    const DeepInspection again = InspectDeep(copy);
    // The copy must have no findings at all.
    EXPECT_EQ(WorstOf(again.findings), std::nullopt);
  }
}

// An extensible format counts its audio in frames only when its sub-format
// GUID is the standard one whole, as the findings count it: a GUID that
// differs in its last bytes names no known format.
TEST(SalvagePlanTest, ExtensibleFormatsAreFramedOnlyWithTheWholeStandardGuid) {
  const std::string pcm = ExtensibleFormat(1, 0, 0x0010);  // 24-bit stereo
  std::string odd = pcm;
  // The standard GUID has its last byte changed.
  odd.back() = '\x72';
  for (const auto& [format, framed] : {std::pair{pcm, true}, {odd, false}}) {
    SCOPED_TRACE(framed ? "standard GUID" : "GUID with other last bytes");
    test::MemorySource source(RiffWithSize(
        Chunk("fmt ", format) + ChunkHeader("data", 0) + Audio(6000), 0));
    const SalvagePlan plan = Plan(source).plan;
    ASSERT_EQ(plan.outcome, SalvageOutcome::kRepair);
    EXPECT_EQ(plan.audioBytes, 6000);
    EXPECT_EQ(plan.frames.has_value(), framed);
    if (framed) {
      // 24-bit stereo frames are 6 bytes, so 6000 bytes make 1000 frames.
      EXPECT_EQ(*plan.frames, 1000);
    }
  }
}

}  // namespace
}  // namespace brevolt
