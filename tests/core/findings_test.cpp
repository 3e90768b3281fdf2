// The deep inspection against crafted files: one valid file, changed one way
// per row, with every finding's id, severity, offset and loss checked.
#include "brevolt/findings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "support/memory_source.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace brevolt {
namespace {

using enum Severity;
using test::Chunk;
using test::ChunkHeader;
using test::Le16;
using test::Le32;
using test::Le64;
using test::PcmFormat;
using test::Riff;
using test::RiffWithSize;

// 16-bit stereo at 8000 Hz: 4-byte frames, 32000 bytes a second. The format
// chunk is at 12 (body at 20), the data chunk at 36 (body at 44).
const std::string kFmt = Chunk("fmt ", PcmFormat(2, 8000, 16));
// 32000 bytes is 8000 frames of 4 bytes. The float fact row and the ds64 sample counts below count
// 8000 samples from it.
const std::string kAudio(32000, '\x11');  // one second
const std::string kData = Chunk("data", kAudio);
// The 12-byte RIFF header plus the 24-byte format chunk (8-byte header, 16-byte body) put the data
// chunk at 36. Findings about the data size field sit at 40, and findings about its body sit at
// 44.
const std::int64_t kDataAt = 36;
// This is where the data chunk ends, 44 + 32000 = 32044. Findings about bytes or chunks after the
// audio are reported here.
const std::int64_t kEnd = 44 + 32000;

// Each table row starts from this file (format, then data) and cuts, patches or rebuilds it in one
// way.
std::string Valid() { return Riff(kFmt + kData); }

// `bytes` with `with` written over it at `at`.
std::string Patch(std::string bytes, std::size_t at, const std::string& with) {
  // The count replaced equals `with.size()`, so the length is unchanged as long as `at +
  // with.size()` stays inside `bytes`; a field is overwritten in place.
  return bytes.replace(at, with.size(), with);
}

// Each row is one finding a case must produce. `id` is compared with `Finding::Name()`, and the
// other three fields are compared with the same-named fields of the finding.
struct Expected {
  std::string_view id;
  Severity severity;
  std::int64_t offset;
  bool recoverable;
};

// `check` is an optional extra test for fields the table does not hold, such as missingBytes. It
// runs after the shared checks.
struct FindingCase {
  const char* name;
  std::string bytes;
  std::vector<Expected> expected;  // every finding, in offset order
  std::function<void(const std::vector<Finding>&)> check = nullptr;
};

// Runs the deep inspection over `bytes` held in a memory source built for this one call.
DeepInspection Inspect(const std::string& bytes) {
  test::MemorySource source(bytes);
  return InspectDeep(source);
}

// The fixed verdict of the same bytes, read on its own.
std::optional<int> FixedCode(const std::string& bytes) {
  // Runs `ReadAudioStructure` alone and returns the code of the `EWavFileError` it throws, or
  // nothing when it accepts the bytes. Any other exception escapes and fails the test.
  test::MemorySource source(bytes);
  TAudioInfo info;
  try {
    ReadAudioStructure(info, source);
  } catch (const EWavFileError& e) {
    return e.ErrorCode();
  }
  return std::nullopt;
}

// Compares each case's findings with its table, index by index. The table must therefore list
// findings in the order the inspection reports them.
void RunCases(const std::vector<FindingCase>& cases) {
  for (const FindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DeepInspection result = Inspect(c.bytes);
    const auto& got = result.findings;
    // An ASSERT failure here returns from RunCases, so a count mismatch also skips the remaining
    // cases. The ids actually found are built by the lambda and printed only when the counts
    // differ.
    ASSERT_EQ(got.size(), c.expected.size()) << [&] {
      std::string ids;
      for (const Finding& f : got) ids += std::string(f.Name()) + " ";
      return ids;
    }();
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(c.expected[i].id);
      EXPECT_EQ(got[i].Name(), c.expected[i].id);
      EXPECT_EQ(got[i].severity, c.expected[i].severity);
      EXPECT_EQ(got[i].offset, c.expected[i].offset);
      EXPECT_EQ(got[i].recoverable, c.expected[i].recoverable);
      // Every finding, whatever its kind, must carry a non-empty message.
      EXPECT_FALSE(got[i].message.empty());
    }
    // The fixed verdict beside the findings is the reader's own.
    const std::optional<int> fixed = FixedCode(c.bytes);
    // The inspection's fixed failure must exist exactly when the reader alone throws, and must
    // carry the same code. Findings and the fixed verdict are checked side by side.
    EXPECT_EQ(result.failure.has_value(), fixed.has_value());
    if (result.failure && fixed) {
      EXPECT_EQ(result.failure->ErrorCode(), *fixed);
    }
    // An empty `check` is skipped.
    if (c.check) c.check(got);
  }
}

// Returns the first finding with `id`, which is the lowest offset because findings come in offset
// order. For duplicated ids such as header-unfinalised, that is the RIFF one at 4. When none
// matches, it records a non-fatal failure and returns a static default finding, so the caller's
// field checks still run.
const Finding& Only(const std::vector<Finding>& findings, std::string_view id) {
  for (const Finding& f : findings) {
    if (f.Name() == id) return f;
  }
  ADD_FAILURE() << "no " << id;
  static const Finding none;
  return none;
}

TEST(FindingsTest, ValidFilesHaveNone) {
  // Every row expects no findings and, through RunCases, no fixed failure either. The extensible
  // row swaps the 2-byte format tag for 0xFFFE and adds cbSize 22, valid bits 16 and a channel
  // mask of 3. The float row's fact of 8000 samples matches 32000 bytes over 4-byte frames. The
  // last row's RIFF size counts the 3-byte LIST body but not its pad byte.
  RunCases({
      {"PCM", Valid(), {}},
      {"metadata before and after the data, odd ones padded",
       Riff(Chunk("bext", std::string(603, 'b')) + kFmt + kData +
            Chunk("LIST", "INFOabc")),
       {}},
      {"extensible PCM",
       Riff(Chunk("fmt ",
                  Le16(0xFFFE) + PcmFormat(2, 8000, 16).substr(2) + Le16(22) +
                      Le16(16) + Le32(3) + Le32(1) + Le16(0) + Le16(0x10) +
                      std::string("\x80\x00\x00\xAA\x00\x38\x9B\x71", 8)) +
            kData),
       {}},
      {"float with a matching fact",
       Riff(Chunk("fmt ", Le16(3) + PcmFormat(1, 8000, 32).substr(2)) +
            Chunk("fact", Le32(8000)) + kData),
       {}},
      {"RIFF size leaves out the last pad byte",
       RiffWithSize(
           kFmt + kData + Chunk("LIST", "odd"),
           static_cast<std::uint32_t>(4 + kFmt.size() + kData.size() + 8 + 3)),
       {}},
  });
}

TEST(FindingsTest, Truncation) {
  // Because the data chunk is last, cutting the file's tail shortens both the RIFF and the data by
  // the same 8000 bytes.
  const std::string valid = Valid();
  // A quarter of the audio cut off: 8000 bytes, 2000 frames, 0.25 s.
  const std::string cut = valid.substr(0, valid.size() - 8000);
  // Cutting at 40 leaves only half of the data chunk's 8-byte header, which is why no data chunk
  // is found and nothing is recoverable. The cut format row yields three findings, all at the
  // format chunk's offset 12.
  RunCases({
      {"cut by 8000 bytes",
       cut,
       {{"riff-truncated", kDamaged, 4, true},
        {"data-truncated", kDamaged, kDataAt, true}},
       [](const std::vector<Finding>& f) {
         // The RIFF finding reports bytes only; frames, seconds and percent come from the data
         // chunk, where the frame size is known.
         EXPECT_EQ(Only(f, "riff-truncated").missingBytes, 8000);
         const Finding& data = Only(f, "data-truncated");
         EXPECT_EQ(data.missingBytes, 8000);
         EXPECT_EQ(data.missingFrames, 2000);
         // 2000 of 8000 frames is exactly 0.25 s, and 24000 of 32000 bytes is exactly 75 %, so
         // exact floating-point equality holds.
         EXPECT_EQ(data.missingSeconds, 0.25);
         EXPECT_EQ(data.presentPercent, 75.0);
       }},
      {"RIFF size fixed up, data still too big",
       Riff(kFmt + ChunkHeader("data", 32000) + kAudio.substr(0, 24000)),
       {{"data-truncated", kDamaged, kDataAt, true}}},
      {"cut inside the data header",
       valid.substr(0, 40),
       {{"riff-truncated", kDamaged, 4, false},
        {"no-data", kDamaged, 12, false}}},
      {"a chunk after the data cut short",
       Riff(kFmt + kData + ChunkHeader("LIST", 100) + "abc"),
       {{"chunk-truncated", kDamaged, kEnd, true}},
       [](const std::vector<Finding>& f) {
         // The LIST chunk declares 100 bytes, but only "abc" follows it: 100 - 3 = 97 missing.
         EXPECT_EQ(Only(f, "chunk-truncated").missingBytes, 97);
       }},
      {"format chunk cut short",
       Riff(ChunkHeader("fmt ", 16) + "abc"),
       {{"no-data", kDamaged, 12, false},
        {"fmt-too-small", kDamaged, 12, false},
        {"chunk-truncated", kDamaged, 12, false}}},
  });
}

TEST(FindingsTest, HeaderNeverFinalised) {
  // `zeroData` keeps the whole second of audio but declares its data size as 0, as a recorder does
  // before it closes the file.
  const std::string chunks = kFmt + kData;
  const std::string zeroData = kFmt + ChunkHeader("data", 0) + kAudio;
  // For every finding at `offset`, this expects the full 32000 bytes and 1.0 s that the unwritten
  // size hides. Offset 4 is the RIFF size field, and kDataAt + 4 is the data size field.
  const auto holdsOneSecond = [](std::int64_t offset) {
    return [offset](const std::vector<Finding>& f) {
      for (const Finding& finding : f) {
        if (finding.offset != offset) continue;
        EXPECT_EQ(finding.bytes, 32000);
        EXPECT_EQ(finding.seconds, 1.0);
      }
    };
  };
  // When both sizes are 0, both fields are reported. Only the RIFF one is checked for the second,
  // since the two findings sit at different offsets and the lambda checks one of them. A data size
  // of 0 followed by a LIST chunk is only a note, because no audio follows it.
  RunCases({
      {"RIFF size 0",
       RiffWithSize(chunks, 0),
       {{"header-unfinalised", kDamaged, 4, true}},
       holdsOneSecond(4)},
      // Nothing after the header: never a recording, nothing unfinalised.
      {"a bare header",
       RiffWithSize("", 0),
       {{"no-fmt", kDamaged, 12, false}, {"no-data", kDamaged, 12, false}}},
      {"RIFF size 0xFFFFFFFF",
       RiffWithSize(chunks, 0xFFFFFFFF),
       {{"header-unfinalised", kDamaged, 4, true}},
       holdsOneSecond(4)},
      {"data size 0, audio after it",
       Riff(zeroData),
       {{"header-unfinalised", kDamaged, kDataAt + 4, true}},
       holdsOneSecond(kDataAt + 4)},
      {"data size 0xFFFFFFFF",
       Riff(kFmt + ChunkHeader("data", 0xFFFFFFFF) + kAudio),
       {{"header-unfinalised", kDamaged, kDataAt + 4, true}},
       holdsOneSecond(kDataAt + 4)},
      {"both sizes 0",
       RiffWithSize(zeroData, 0),
       {{"header-unfinalised", kDamaged, 4, true},
        {"header-unfinalised", kDamaged, kDataAt + 4, true}},
       holdsOneSecond(4)},
      {"data size 0 and nothing after it",
       Riff(kFmt + ChunkHeader("data", 0) + Chunk("LIST", "INFO")),
       {{"data-empty", kNote, kDataAt, false}}},
  });
}

TEST(FindingsTest, BytesAfterTheRiffEnd) {
  // Every row appends to or shortens the RIFF span of this file, so the trailing findings fall at
  // kEnd or at the RIFF size field.
  const std::string valid = Valid();
  const std::string list = Chunk("LIST", "INFOabcd");
  // The junk string is 27 bytes long. Seven non-zero bytes are named trailing-bytes, while zeros
  // get their own id.
  RunCases({
      {"4 KiB of zeros appended",
       valid + std::string(4096, '\0'),
       {{"trailing-zeros", kNonconforming, kEnd, true}},
       [](const std::vector<Finding>& f) { EXPECT_EQ(f[0].bytes, 4096); }},
      {"junk appended",
       valid + "junk bytes from a copy tool",
       {{"trailing-bytes", kNonconforming, kEnd, true}},
       [](const std::vector<Finding>& f) { EXPECT_EQ(f[0].bytes, 27); }},
      {"7 bytes appended",
       valid + "1234567",
       {{"trailing-bytes", kNonconforming, kEnd, true}}},
      {"a whole chunk after the RIFF end",
       valid + list,
       {{"riff-size-short", kNonconforming, 4, true}},
       [&](const std::vector<Finding>& f) {
         // The whole appended LIST chunk, 8 + 8 = 16 bytes, lies past the declared RIFF end, so it
         // is reported against the RIFF size instead of as trailing bytes.
         EXPECT_EQ(f[0].bytes, static_cast<std::int64_t>(list.size()));
       }},
      {"RIFF size ends inside the data",
       RiffWithSize(kFmt + kData, 100),
       {{"riff-size-short", kNonconforming, 4, true}}},
  });
}

TEST(FindingsTest, ChunkOrderAndCount) {
  // The second data chunk starts right after the first, at kEnd, where duplicate-data is reported.
  const std::string second = Chunk("data", "ab");
  // The duplicate format chunk is reported where the second one begins, at 12 + 24 = 36. That
  // offset happens to equal kDataAt.
  RunCases({
      {"no format chunk", Riff(kData), {{"no-fmt", kDamaged, 12, false}}},
      {"no data chunk", Riff(kFmt), {{"no-data", kDamaged, 12, false}}},
      {"data before fmt",
       Riff(kData + kFmt),
       {{"data-before-fmt", kNonconforming, 12, true}}},
      {"two format chunks",
       Riff(kFmt + kFmt + kData),
       {{"duplicate-fmt", kNonconforming, kDataAt, true}}},
      {"two data chunks",
       Riff(kFmt + kData + second),
       {{"duplicate-data", kDamaged, kEnd, false}}},
  });
}

TEST(FindingsTest, FormatContradictions) {
  // Both the zero-field rows and the mismatch rows write into this file at the field offsets
  // listed below.
  const std::string valid = Valid();
  // Field offsets in the file: channels 22, rate 24, byte rate 28, block
  // align 32, bits 34.
  const auto extensible = [](std::uint16_t cbSize, std::uint16_t valid,
                             std::size_t keep) {
    // The format tag is swapped for 0xFFFE, then cbSize, valid bits, a channel mask of 3 and the
    // subformat are appended. `keep` cuts the body, so 18 bytes keeps only the cbSize field.
    std::string body = Le16(0xFFFE) + PcmFormat(2, 8000, 16).substr(2) +
                       Le16(cbSize) + Le16(valid) + Le32(3) + Le32(1) +
                       Le16(0) + Le16(0x10) +
                       std::string("\x80\x00\x00\xAA\x00\x38\x9B\x71", 8);
    return Riff(Chunk("fmt ", body.substr(0, keep)) + kData);
  };
  // Block align 2 also trips the byte-rate check, because 8000 × 2 = 16000 differs from the 32000
  // kept. Valid bits 24 exceeds the 16-bit container at offset 20 + 18 = 38. 32002 data bytes
  // leave 2 over a whole frame. The fact body sits at 44 and says 7999 where the data holds 8000
  // frames.
  RunCases({
      {"0 channels",
       Patch(valid, 22, Le16(0)),
       {{"fmt-no-channels", kDamaged, 22, false}}},
      {"sample rate 0",
       Patch(valid, 24, Le32(0)),
       {{"fmt-no-sample-rate", kDamaged, 24, false}}},
      {"0 bits",
       Patch(valid, 34, Le16(0)),
       {{"fmt-no-bits", kDamaged, 34, false}}},
      {"byte rate off",
       Patch(valid, 28, Le32(16000)),
       {{"fmt-byte-rate", kNonconforming, 28, true}}},
      {"block align off, byte rate kept",
       Patch(valid, 32, Le16(2)),
       {{"fmt-byte-rate", kNonconforming, 28, true},
        {"fmt-block-align", kNonconforming, 32, true}}},
      {"format body under 14 bytes",
       Riff(Chunk("fmt ", PcmFormat().substr(0, 12)) + kData),
       {{"fmt-too-small", kDamaged, 12, false}}},
      {"extensible format of 18 bytes",
       extensible(0, 16, 18),
       {{"fmt-extension-short", kDamaged, 12, false}}},
      {"extensible format with a short extension size",
       extensible(10, 16, 40),
       {{"fmt-extension-short", kDamaged, 12, false}}},
      {"valid bits above the container",
       extensible(22, 24, 40),
       {{"fmt-valid-bits", kNonconforming, 38, true}}},
      {"data not whole frames",
       Riff(kFmt + Chunk("data", kAudio + "xy")),
       {{"data-not-block-aligned", kNonconforming, kDataAt + 4, true}}},
      {"fact sample count off",
       Riff(kFmt + Chunk("fact", Le32(7999)) + kData),
       {{"sample-count-mismatch", kNonconforming, kDataAt + 8, true}}},
  });
}

TEST(FindingsTest, ChunkHeadersAndPadBytes) {
  // An odd-sized chunk: an 8-byte header plus 3 bytes, so its pad byte belongs at the chunk's
  // start + 11.
  const std::string odd = ChunkHeader("junk", 3) + "abc";
  // A missing pad at the very end is only a note. Before the data it shifts the data header, which
  // makes it nonconforming. 800 zero bytes read as 100 eight-byte headers of size 0, which fold
  // into one finding with count 100.
  RunCases({
      {"odd chunk at the end without its pad byte",
       Riff(kFmt + kData + odd),
       {{"pad-missing-at-end", kNote, kEnd + 11, false}}},
      {"odd chunk before the data without its pad byte",
       Riff(kFmt + odd + kData),
       {{"pad-missing", kNonconforming, kDataAt + 11, true}}},
      {"pad byte not zero",
       Riff(kFmt + odd + "\x01" + kData),
       {{"pad-nonzero", kNote, kDataAt + 11, false}}},
      {"unprintable ids, folded into one finding",
       Riff(kFmt + Chunk("ab\x01z", "xy") +
            Chunk("\x7F"
                  "abc",
                  "") +
            kData),
       {{"chunk-id-unprintable", kNonconforming, kDataAt, true}},
       [](const std::vector<Finding>& f) { EXPECT_EQ(f[0].count, 2U); }},
      {"a run of zero bytes between chunks",
       Riff(kFmt + std::string(800, '\0') + kData),
       {{"chunk-id-unprintable", kNonconforming, kDataAt, true}},
       [](const std::vector<Finding>& f) { EXPECT_EQ(f[0].count, 100U); }},
  });
}

// RF64/BW64: a ds64 chunk first, holding the 64-bit sizes.
std::string Ds64(std::uint64_t riff, std::uint64_t data,
                 std::uint64_t samples) {
  // The 28-byte ds64 body holds the 64-bit RIFF size, data size and sample count, then a table
  // count of 0.
  return Chunk("ds64", Le64(riff) + Le64(data) + Le64(samples) + Le32(0));
}

// Builds an RF64 file whose 32-bit RIFF size is 0xFFFFFFFF, with a ds64 chunk put between `before`
// and `after`. `id` lets the BW64 row share it.
std::string Rf64(const std::string& before, const std::string& after,
                 std::uint64_t data = 32000, std::uint64_t samples = 8000,
                 const char* id = "RF64") {
  // The RIFF size covers the 4-byte form type, the 36-byte ds64 chunk and everything else, i.e.
  // the file less its first 8 bytes.
  const std::uint64_t riff = 4 + 36 + before.size() + after.size();
  return RiffWithSize(before + Ds64(riff, data, samples) + after, 0xFFFFFFFF,
                      id);
}

TEST(FindingsTest, Rf64) {
  // The 32-bit data size is the RF64 placeholder, so the data size comes from ds64.
  const std::string data = ChunkHeader("data", 0xFFFFFFFF) + kAudio;
  // The ds64 body starts at 20, and the sample count is its third 8-byte field, at 20 + 16 = 36.
  const std::int64_t ds64Count = 12 + 8 + 16;
  // With ds64 first, every later chunk moves 36 bytes, putting the data chunk at kDataAt + 36 =
  // 72. A sample count of 0 counts as unwritten and gives no finding. A 32-bit size of 32000
  // against ds64's 31996 is reported at the data size field, 72 + 4.
  RunCases({
      {"RF64", Rf64("", kFmt + data), {}},
      {"BW64", Rf64("", kFmt + data, 32000, 8000, "BW64"), {}},
      {"sample count not written", Rf64("", kFmt + data, 32000, 0), {}},
      {"no ds64",
       RiffWithSize(kFmt + data, 0xFFFFFFFF, "RF64"),
       {{"ds64-missing", kDamaged, 12, true}}},
      {"ds64 after the format chunk",
       Rf64(kFmt, data),
       {{"ds64-not-first", kNonconforming, kDataAt, true}}},
      {"ds64 data size past the end",
       Rf64("", kFmt + data, 40000),
       {{"data-truncated", kDamaged, kDataAt + 36, true}},
       [](const std::vector<Finding>& f) {
         // ds64 claims 40000 bytes, but 32000 are present: 8000 missing, 80 %.
         EXPECT_EQ(f[0].missingBytes, 8000);
         EXPECT_EQ(f[0].presentPercent, 80.0);
       }},
      {"32-bit data size disagrees with ds64",
       Rf64("", kFmt + kData, 31996),
       {{"ds64-size-mismatch", kNonconforming, kDataAt + 36 + 4, true}}},
      {"ds64 sample count off",
       Rf64("", kFmt + data, 32000, 7000),
       {{"sample-count-mismatch", kNonconforming, ds64Count, true}}},
  });
}

TEST(FindingsTest, OtherFormatsUnderAWavName) {
  // Each foreign input must give exactly one damaged, unrecoverable finding at offset 0. `format`
  // is set only when the signature is one the inspection names.
  struct ForeignCase {
    const char* name;
    std::string bytes;
    const char* format;  // nullptr: no format is named
    std::string_view id;
  };
  const std::string rest(64, 'x');
  // This is the valid file with only its first four bytes changed, so the rest still reads as
  // WAVE.
  std::string riffx = Valid();
  riffx.replace(0, 4, "RIFX");
  // The three zero rows mark where the zero-filled check looks. 10000 zeros, or 4096 zeros before
  // a byte, count as zero-filled. With the byte at 4095, inside the first 4096, the result is
  // not-riff. Eleven bytes is reported as too small even though they begin with RIFF.
  for (const ForeignCase& c : std::vector<ForeignCase>{
           {"AIFF", "FORM" + Le32(100) + "AIFF" + rest, "AIFF",
            "foreign-format"},
           {"AIFF-C", "FORM" + Le32(100) + "AIFC" + rest, "AIFF-C",
            "foreign-format"},
           {"RIFX", riffx, "RIFX (big-endian RIFF)", "foreign-format"},
           {"FLAC", "fLaC" + rest, "FLAC", "foreign-format"},
           {"Ogg", "OggS" + rest, "Ogg", "foreign-format"},
           {"MP3 with ID3", "ID3\x04" + rest, "MP3 (ID3 tag)",
            "foreign-format"},
           {"MP3 frame", "\xFF\xFB\x90\x64" + rest, "MP3 (MPEG audio frame)",
            "foreign-format"},
           {"CAF", "caff" + rest, "CAF", "foreign-format"},
           {"Wave64", "riff\x2E\x91\xCF\x11" + rest, "Wave64",
            "foreign-format"},
           {"AVI", "RIFF" + Le32(100) + "AVI " + rest, "RIFF AVI",
            "foreign-format"},
           {"zeros", std::string(10000, '\0'), nullptr, "zero-filled"},
           {"zeros then bytes", std::string(4096, '\0') + "x", nullptr,
            "zero-filled"},
           {"zeros with a byte in the first 4 KiB",
            std::string(4095, '\0') + "x", nullptr, "not-riff"},
           {"text", "hello, this is not audio at all", nullptr, "not-riff"},
           {"11 bytes", std::string("RIFF\0\0\0\0WAV", 11), nullptr,
            "file-too-small"},
       }) {
    SCOPED_TRACE(c.name);
    const DeepInspection result = Inspect(c.bytes);
    ASSERT_EQ(result.findings.size(), 1U);
    const Finding& f = result.findings[0];
    EXPECT_EQ(f.Name(), c.id);
    EXPECT_EQ(f.severity, kDamaged);
    EXPECT_EQ(f.offset, 0);
    EXPECT_FALSE(f.recoverable);
    EXPECT_EQ(f.format.has_value(), c.format != nullptr);
    if (c.format) {
      EXPECT_EQ(*f.format, c.format);
    }
  }
}

// A hostile chunk list costs bounded memory: a million tiny chunks are
// counted past the cap, and a long zero run is one entry.
TEST(FindingsTest, HugeChunkListsAreBounded) {
  // One million zero-size chunks between the format and data chunks. Each is an 8-byte header,
  // about 8 MB in all.
  std::string many = kFmt;
  for (int i = 0; i < 1'000'000; ++i) many += ChunkHeader("tiny", 0);
  many += kData;
  const DeepInspection lots = Inspect(Riff(many));
  ASSERT_TRUE(lots.layout);
  // The layout keeps at most kMaxChunks entries, yet dataCount is still 1. The data chunk past the
  // cap is still counted, and only kChunkListLong is reported.
  EXPECT_EQ(lots.layout->chunks.size(), ChunkLayout::kMaxChunks);
  EXPECT_EQ(lots.layout->dataCount, 1U);
  ASSERT_EQ(lots.findings.size(), 1U);
  EXPECT_EQ(lots.findings[0].id, FindingId::kChunkListLong);

  // 2 GiB of zeros inside the RIFF, held sparse by the source.
  const std::string head = Riff(kFmt);
  // The RIFF size is 2^31 - 8, so the RIFF spans the whole 2 GiB source. Only the header bytes are
  // stored, and everything past them reads as zeros.
  const std::int64_t size = std::int64_t{1} << 31;
  test::MemorySource sparse(
      RiffWithSize(kFmt, static_cast<std::uint32_t>(size - 8)), size);
  const ChunkLayout layout = ReadChunkLayout(sparse);
  // The walk stops at the tail right after the format chunk, 12 + 24 = 36 bytes in. It records the
  // run as one all-zero tail instead of splitting it into chunks.
  EXPECT_EQ(layout.end, WalkEnd::kTail);
  EXPECT_EQ(layout.tail, static_cast<std::int64_t>(head.size()));
  EXPECT_TRUE(layout.tailZero);
  EXPECT_EQ(layout.chunks.size(), 1U);
}

// The fixed reader after the walk costs no read of its own.
TEST(FindingsTest, TheFixedReaderIsServedFromTheWalksReads) {
  // The same file as the valid row with metadata on both sides of the data, padded bext included.
  const std::string bytes = Riff(Chunk("bext", std::string(603, 'b')) + kFmt +
                                 kData + Chunk("LIST", "INFOabc"));
  test::MemorySource both(bytes);
  const DeepInspection result = InspectDeep(both);
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(result.info.datasize, 32000);
  test::MemorySource walkOnly(bytes);
  (void)ReadChunkLayout(walkOnly);
  // Equal read counts mean ReadAudioStructure, run inside InspectDeep, issues no source reads
  // beyond those of the chunk walk.
  EXPECT_EQ(both.reads(), walkOnly.reads());
}

TEST(FindingsTest, PathsAsReadAudioInfoTakesThem) {
  test::TempDir dir;
  // A 1000-byte cut of the valid file on disk. The fixed reader gives code 7 for it.
  const auto wav = dir.Write("a.wav", Valid().substr(0, 1000));  // code 7
  const auto bak = dir.Write("a.wav.bak", Valid());
  DeepInspection cut = InspectDeep(wav);
  ASSERT_TRUE(cut.failure);
  EXPECT_EQ(cut.failure->ErrorCode(), 7);
  EXPECT_EQ(cut.info.fileName, wav);
  // The extension is recorded in upper case.
  EXPECT_EQ(cut.info.fileext, ".WAV");
  EXPECT_EQ(WorstOf(cut.findings), kDamaged);

  const DeepInspection renamed = InspectDeep(bak);
  ASSERT_TRUE(renamed.failure);
  // With a .bak name the fixed code is 4 and no chunk layout is produced. A path that does not
  // exist gives code 1.
  EXPECT_EQ(renamed.failure->ErrorCode(), 4);
  EXPECT_FALSE(renamed.layout);
  const DeepInspection missing = InspectDeep(dir.path() / "gone.wav");
  ASSERT_TRUE(missing.failure);
  EXPECT_EQ(missing.failure->ErrorCode(), 1);
}

// README.md documents every finding id with its severity in one table, in
// the core's order: | `id` | severity | ...
// Damage as writers and transfers leave it, one row each: what a reader
// cannot tell from a plain truncation without knowing the writer.
TEST(FindingsTest, DamageThatIsNotATruncation) {
  // The bytes 0 to 255, repeated 16 times, hold 16 line feeds (byte 10) and 16 carriage returns
  // (byte 13).
  std::string a;  // 4096 bytes with 16 line feeds in them
  for (int i = 0; i < 4096; ++i) a += static_cast<char>(i % 256);
  const std::string dataA = Chunk("data", a);
  const std::string take = Riff(kFmt + dataA);
  // Both the RIFF size and the data size are the 0xFFFFFFFF placeholder, as in a stream whose
  // length was never known.
  const std::string streamed =
      RiffWithSize(kFmt + ChunkHeader("data", 0xFFFFFFFF) + a, 0xFFFFFFFF);
  // A LIST chunk with a 9-byte body, cut to 17 bytes so its pad byte is dropped. A following chunk
  // then starts at the odd offset 12 + 24 + 17 = 53.
  const std::string list9 = Chunk("LIST", "INFOabcde").substr(0, 17);
  // Checks the first finding with `id` for its byte count and for claiming no lost bytes.
  const auto holds = [](std::string_view id, std::int64_t bytes) {
    return [id, bytes](const std::vector<Finding>& f) {
      const Finding& found = Only(f, id);
      EXPECT_EQ(found.bytes, bytes);
      EXPECT_FALSE(found.missingBytes.has_value()) << "no loss is claimed";
    };
  };
  // LF -> CR LF over the whole file, and CR LF -> LF over a file with pairs.
  std::string crAdded;
  // None of this file's header fields contains byte 10, so all 16 inserted carriage returns land
  // in the audio.
  for (const char c : take) {
    if (c == '\n') crAdded += '\r';
    crAdded += c;
  }
  // In each 256-byte block, setting byte 14 to LF turns bytes 13–14 into one CR LF pair, while
  // byte 10 stays a lone LF and byte 100 a lone CR.
  std::string paired;  // 1024 blocks, each with one CR LF and a lone CR
  for (int block = 0; block < 1024; ++block) {
    std::string b;
    for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
    b[14] = '\n';
    b[100] = '\r';
    paired += b;
  }
  std::string crRemoved = Riff(kFmt + Chunk("data", paired));
  // Each erase drops the CR of one pair, 1024 bytes in all, while the data size still declares
  // 262144.
  for (std::size_t at; (at = crRemoved.find("\r\n")) != std::string::npos;) {
    crRemoved.erase(at, 1);
  }
  // In the ds64 row the data size field is at 12 + 36 + 24 + 4 = 76. The sox and GStreamer
  // placeholders set the RIFF size to the data size + 0x24. The cat row is reported where the
  // second RIFF header begins, at take.size().
  RunCases({
      {"RF64 whose ds64 was never filled in",
       RiffWithSize(Chunk("ds64", std::string(28, '\0')) + kFmt +
                        ChunkHeader("data", 0xFFFFFFFF) + a,
                    0xFFFFFFFF, "RF64"),
       {{"header-unfinalised", kDamaged, 4, true},
        {"header-unfinalised", kDamaged, 12 + 36 + 24 + 4, true}},
       holds("header-unfinalised", 4096)},
      {"sox writing into a pipe: placeholder sizes",
       RiffWithSize(kFmt + ChunkHeader("data", 0x7FFFF000) + a, 0x7FFFF024),
       {{"header-unfinalised", kDamaged, 4, true},
        {"header-unfinalised", kDamaged, kDataAt + 4, true}},
       holds("header-unfinalised", 4096)},
      {"GStreamer writing into a pipe: placeholder sizes",
       RiffWithSize(kFmt + ChunkHeader("data", 0x7FFF0000) + a, 0x7FFF0024),
       {{"header-unfinalised", kDamaged, 4, true},
        {"header-unfinalised", kDamaged, kDataAt + 4, true}}},
      {"cat a.wav b.wav",
       take + take,
       {{"recordings-joined", kDamaged, static_cast<std::int64_t>(take.size()),
         true}}},
      {"three streamed takes appended",
       streamed + streamed + streamed,
       {{"header-unfinalised", kDamaged, 4, true},
        {"header-unfinalised", kDamaged, kDataAt + 4, true},
        {"recordings-joined", kDamaged,
         static_cast<std::int64_t>(streamed.size()), true}},
       [&](const std::vector<Finding>& f) {
         // With three streamed takes, recordings-joined is reported at the first join, and its
         // message cites the offset of the third take, 2 × streamed.size().
         EXPECT_EQ(Only(f, "header-unfinalised").bytes, 4096);
         EXPECT_NE(Only(f, "recordings-joined")
                       .message.find(std::to_string(2 * streamed.size())),
                   std::string::npos);
       }},
      {"pad byte missing before a data chunk that is cut",
       Riff(kFmt + list9 + dataA).substr(0, 12 + 24 + 17 + 8 + 4096 - 1000),
       {{"riff-truncated", kDamaged, 4, true},
        {"data-truncated", kDamaged, 12 + 24 + 17, true},
        {"pad-missing", kNonconforming, 12 + 24 + 17, true}},
       [](const std::vector<Finding>& f) {
         // The cut stops 1000 bytes short of the 4096 declared. Both data-truncated and
         // pad-missing are reported at 53, where the unpadded data chunk begins.
         EXPECT_EQ(Only(f, "data-truncated").missingBytes, 1000);
       }},
      {"pad byte missing before an RF64 data chunk sized by ds64",
       RiffWithSize(Chunk("ds64", Le64(4 + 36 + 24 + 17 + 8 + 4096) +
                                      Le64(4096) + Le64(1024) + Le32(0)) +
                        kFmt + list9 + ChunkHeader("data", 0xFFFFFFFF) + a,
                    0xFFFFFFFF, "RF64"),
       {{"pad-missing", kNonconforming, 12 + 36 + 24 + 17, true}}},
      {"bytes after an empty data chunk are no audio",
       Riff(kFmt + ChunkHeader("data", 0)) + std::string(100, '\0'),
       {{"data-empty", kNote, kDataAt, false},
        {"trailing-zeros", kNonconforming, kDataAt + 8, false}}},
      {"a cut chunk after an empty data chunk is no audio",
       RiffWithSize(
           kFmt + ChunkHeader("data", 0) + ChunkHeader("LIST", 50) + "INFOab",
           4 + 24 + 8 + 58),
       {{"riff-truncated", kDamaged, 4, false},
        {"data-empty", kNote, kDataAt, false},
        {"chunk-truncated", kDamaged, kDataAt + 8, false}}},
      {"RIFF size 0 on an empty recording",
       RiffWithSize(kFmt + ChunkHeader("data", 0), 0),
       {{"riff-size-short", kNonconforming, 4, false},
        {"data-empty", kNote, kDataAt, false}}},
      {"LF became CR LF in a text-mode transfer",
       crAdded,
       {{"text-mode-transfer", kDamaged, 0, true}},
       [](const std::vector<Finding>& f) {
         // The count is the 16 carriage returns added, one before each line feed of the audio.
         EXPECT_EQ(Only(f, "text-mode-transfer").bytes, 16);
       }},
      {"CR LF became LF in a text-mode transfer",
       crRemoved,
       {{"text-mode-transfer", kDamaged, 0, false},
        {"riff-truncated", kDamaged, 4, false},
        {"data-truncated", kDamaged, kDataAt, false}},
       [](const std::vector<Finding>& f) {
         // Removing 1024 carriage returns shortens the data by exactly 1024 bytes. Here
         // text-mode-transfer is not recoverable, whereas the added CR case is.
         EXPECT_EQ(Only(f, "data-truncated").missingBytes, 1024);
       }},
  });
}

// Bytes after the data chunk: audio that an earlier header does not count
// goes on as smoothly as the audio before it; junk does not.
TEST(FindingsTest, TrailingBytesThatContinueTheAudioAreNamed) {
  // A 440 Hz sine at amplitude 12000, the same sample on both channels. 8000 frames of 4 bytes
  // give 32000 bytes.
  std::string sine;  // 16-bit stereo, 1 s at 8000 Hz
  for (int i = 0; i < 8000; ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(
        12000 * std::sin(i * 2 * std::numbers::pi * 440 / 8000)));
    sine += Le16(v) + Le16(v);
  }
  // The data chunk holds only the first 16000 bytes, half a second. Each tail follows the RIFF
  // end.
  const std::string half = sine.substr(0, 16000);
  const std::string junk = "JUNK? no: a tagger's text, then bytes " +
                           std::string(2000, '\x7f') + std::string(2000, 'a');
  struct TailCase {
    const char* name;
    std::string tail;
    bool continues;
  };
  // The junk is cut to a multiple of 4 bytes, so whole frames alone cannot tell it apart. The
  // third tail starts at 16401, which is 1 byte past a frame boundary.
  for (const TailCase& c :
       {TailCase{"the rest of the recording", sine.substr(16000), true},
        TailCase{"text and bytes of another kind",
                 junk.substr(0, junk.size() / 4 * 4), false},
        TailCase{"the audio a byte out of its frames",
                 sine.substr(16000 + 401, 8000), false}}) {
    SCOPED_TRACE(c.name);
    const DeepInspection result =
        Inspect(Riff(kFmt + Chunk("data", half)) + c.tail);
    const Finding& tail = Only(result.findings, "trailing-bytes");
    // Only audio that continues is described as continuing, and only then are seconds given.
    EXPECT_EQ(tail.message.find("continue the audio") != std::string::npos,
              c.continues)
        << tail.message;
    EXPECT_EQ(tail.seconds.has_value(), c.continues);
  }
}

// A cut inside a frame loses that frame: the count is the declared frames
// less the whole frames present, and any loss reads below 100 %.
TEST(FindingsTest, FramesMissingCountTheFrameCutShort) {
  const std::string valid = Valid();
  // With 4-byte frames, cuts of 1, 3, 4 and 5 bytes lose 1, 1, 1 and 2 frames, since (cut + 3) / 4
  // counts a partly cut frame as lost.
  for (const int cut : {1, 3, 4, 5}) {
    SCOPED_TRACE(cut);
    const DeepInspection result =
        Inspect(valid.substr(0, valid.size() - static_cast<std::size_t>(cut)));
    const Finding& data = Only(result.findings, "data-truncated");
    EXPECT_EQ(data.missingBytes, cut);
    EXPECT_EQ(data.missingFrames, (cut + 3) / 4);
    EXPECT_LT(*data.presentPercent, 100.0);
    // Missing seconds are missing frames at 8000 Hz, within half a millisecond.
    EXPECT_NEAR(*data.missingSeconds, *data.missingFrames / 8000.0, 0.0005);
  }
}

// Past 4 GiB a RIFF file's 32-bit sizes wrap; the audio runs on for whole
// multiples of 2^32 bytes to the end of the file (the source holds only the
// header; the rest reads as zeros).
TEST(FindingsTest, SizesWrappedPastFourGiB) {
  // 2^32 + 4000 audio bytes. The 32-bit data size can hold only 4000, the remainder after 2^32.
  const std::int64_t audio = (std::int64_t{1} << 32) + 4000;
  const std::string head = RiffWithSize(kFmt + ChunkHeader("data", 4000),
                                        static_cast<std::uint32_t>(36 + 4000));
  // The source reports 44 header bytes plus the full audio length, beyond the stored header.
  test::MemorySource source(head, 44 + audio);
  const DeepInspection result = InspectDeep(source);
  ASSERT_EQ(result.findings.size(), 1u) << result.findings[0].Name();
  const Finding& wrapped = result.findings[0];
  EXPECT_EQ(wrapped.Name(), "size-wrapped");
  // The finding sits at the data size field, 40, and counts the full audio, not the 4000 declared.
  EXPECT_EQ(wrapped.offset, kDataAt + 4);
  EXPECT_EQ(wrapped.bytes, audio);
  EXPECT_TRUE(wrapped.recoverable);
}

TEST(FindingsTest, TheReadmeTableListsEveryKind) {
  // BREVOLT_README is a macro naming the README path; the assertion stops the test if the file
  // cannot be opened.
  std::ifstream readme(BREVOLT_README);
  ASSERT_TRUE(readme);
  std::vector<std::string> documented;
  for (std::string line; std::getline(readme, line);) {
    // Only table rows opening with a backtick and a lowercase letter are taken as candidates.
    if (line.rfind("| `", 0) != 0 || line.size() < 4 || line[3] < 'a' ||
        line[3] > 'z') {
      continue;
    }
    // In "| `no-fmt` | damaged |", the closing backtick is at 9. The severity then starts 4 bytes
    // later, at 13, past "` | ", and runs to the next " |".
    const auto idEnd = line.find('`', 3);
    const auto severityEnd = line.find(" |", idEnd + 4);
    const std::string severity =
        line.substr(idEnd + 4, severityEnd - idEnd - 4);
    // Rows of other tables (options, make targets) have no severity.
    if (severity != "damaged" && severity != "nonconforming" &&
        severity != "note") {
      continue;
    }
    // Each documented row becomes "id severity", in file order.
    documented.push_back(line.substr(3, idEnd - 3) + " " + severity);
  }
  std::vector<std::string> kinds;
  // The core's kinds are listed the same way, in FindingKinds order.
  for (const FindingKind& kind : FindingKinds()) {
    kinds.push_back(std::string(kind.name) + " " +
                    std::string(SeverityName(kind.severity)));
  }
  // Vector equality fails on a missing row, an extra row, a changed severity or a different order.
  EXPECT_EQ(documented, kinds);
}

}  // namespace
}  // namespace brevolt
