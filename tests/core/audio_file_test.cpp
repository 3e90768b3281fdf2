// The reader against crafted files: one valid file, damaged one way per row.
#include "brevolt/audio_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "brevolt/directory_lister.h"
#include "brevolt/errors.h"
#include "platform/paths.h"
#include "support/memory_source.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace brevolt {
namespace {

using test::Chunk;
using test::ChunkHeader;
using test::Le16;
using test::Le32;
using test::Le64;
using test::PcmFormat;
using test::Riff;
using test::RiffWithSize;

// Four 0x01 bytes, the body of the data chunk most cases use.
const std::string kData4(4, '\x01');

// code, position and message are taken from the EWavFileError the reader throws; a default Outcome
// means nothing was thrown.
struct Outcome {
  int code = 0;  // 0: the file passes
  std::int64_t position = 0;
  std::string message;
};

struct ReaderCase {
  const char* name;
  std::string bytes;
  Outcome expected;
  // Optional extra checks on the record, run after the reader whether it passed or not.
  std::function<void(const TAudioInfo&)> check = nullptr;
};

Outcome Pass() { return {}; }
Outcome Fail(int code, std::int64_t position, std::string message) {
  return {code, position, std::move(message)};
}

// Runs the reader on `bytes` saved as x.wav; returns what it raised.
Outcome Inspect(const std::string& bytes, TAudioInfo& info,
                const char* fileName = "x.wav") {
  // The reader takes a path and judges the extension from the name, so the bytes go to a real
  // file. Errors other than EWavFileError pass through to the test.
  test::TempDir dir;
  const auto path = dir.Write(platform::Utf8ToNative(fileName), bytes);
  try {
    ReadAudioInfo(info, path);
  } catch (const EWavFileError& e) {
    return {e.ErrorCode(), e.Pos(), e.what()};
  }
  return {};
}

void RunCases(const std::vector<ReaderCase>& cases) {
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAudioInfo info;
    const Outcome got = Inspect(c.bytes, info);
    EXPECT_EQ(got.code, c.expected.code);
    EXPECT_EQ(got.position, c.expected.position);
    EXPECT_EQ(got.message, c.expected.message);
    // filesize is compared only on a pass, since after a failure the record holds only what was
    // read before the error.
    if (got.code == 0) {
      EXPECT_EQ(info.filesize, static_cast<std::int64_t>(c.bytes.size()));
    }
    if (c.check) c.check(info);
  }
}

// A format chunk of `size` bytes, its bytes counting up from 1.
std::string FormatBody(std::size_t size) {
  // Starts from PcmFormat's bytes, fills each further index i with byte i, then cuts to size. So
  // FormatBody(41) ends with byte 40, the extra byte checked in FormatChunkSizes.
  std::string body = PcmFormat();
  for (std::size_t i = body.size(); i < size; ++i) body += static_cast<char>(i);
  return body.substr(0, size);
}

TEST(ReadAudioInfoTest, Header) {
  // 12 bytes of RIFF header, 8 of chunk header and 14 of body make 34, the smallest file that
  // passes; its RIFF size is 34 - 8 = 26.
  const std::string minimal = Riff(Chunk("fmt ", FormatBody(14)));
  ASSERT_EQ(minimal.size(), 34U);
  std::string riffx = test::ValidWav();
  riffx.replace(0, 4, "RIFX");
  std::string lowerWave = test::ValidWav();
  lowerWave.replace(8, 4, "wave");
  const std::string chunks = Chunk("fmt ", PcmFormat()) + Chunk("data", kData4);
  // The RIFF size counts the four WAVE bytes plus the chunks, so this value makes RIFF size + 8
  // equal to the file length.
  const auto riffSize = static_cast<std::uint32_t>(chunks.size() + 4);

  RunCases({
      {"empty file", "", Fail(5, 0, "File too small")},
      {"33 bytes", minimal.substr(0, 33), Fail(5, 0, "File too small")},
      {"34 bytes", minimal, Pass(),
       [](const TAudioInfo& i) {
         EXPECT_EQ(i.format.formattype, TWAVFormatType::QV_WAVFormat);
         EXPECT_EQ(i.RIFFSize, 26U);
       }},
      {"lower-case riff", Riff(chunks, "riff"),
       Fail(6, 8, R"(No "RIFF" or "RF64" ID)")},
      {"RIFX", riffx, Fail(6, 8, R"(No "RIFF" or "RF64" ID)")},
      {"RIFF size + 8 is the file length", RiffWithSize(chunks, riffSize),
       Pass()},
      {"RIFF size one more", RiffWithSize(chunks, riffSize + 1),
       Fail(7, 8, "RIFF chunk larger than file size")},
      {"RIFF size shorter than the contents", RiffWithSize(chunks, 4), Pass()},
      {"RIFF size 0xFFFFFFFF", RiffWithSize(chunks, 0xFFFFFFFF),
       Fail(7, 8, "RIFF chunk larger than file size")},
      {"lower-case wave", lowerWave, Fail(8, 12, "No \"WAVE\" ID")},
  });
}

TEST(ReadAudioInfoTest, FormatChunkSizes) {
  using enum TWAVFormatType;
  struct SizeCase {
    std::size_t size;
    TWAVFormatType type;
    std::size_t extra;
  };
  // Bodies of 14-15 bytes classify as QV_WAVFormat, 16-17 as ExPCM, 18-39 as ExCompressed, and 40
  // and up as Extensible; bytes past 40 are kept as extra data.
  for (const SizeCase& c :
       std::vector<SizeCase>{{14, QV_WAVFormat, 0},
                             {15, QV_WAVFormat, 0},
                             {16, QV_WAVFormatExPCM, 0},
                             {17, QV_WAVFormatExPCM, 0},
                             {18, QV_WAVFormatExCompressed, 0},
                             {39, QV_WAVFormatExCompressed, 0},
                             {40, QV_WAVFormatExtensible, 0},
                             {41, QV_WAVFormatExtensible, 1},
                             {100, QV_WAVFormatExtensible, 60}}) {
    SCOPED_TRACE(c.size);
    const std::string fmt = Chunk("fmt ", FormatBody(c.size));
    TAudioInfo info;
    // The data chunk lands where it should only if the pad byte was skipped.
    EXPECT_EQ(Inspect(Riff(fmt + Chunk("data", kData4)), info).code, 0);
    EXPECT_EQ(info.format.formattype, c.type);
    EXPECT_EQ(info.format.formatextradata.size(), c.extra);
    // 12 bytes of RIFF header, the whole fmt chunk as built, and the data chunk's 8-byte header:
    // for a 24-byte fmt chunk that is 44.
    EXPECT_EQ(info.dataposition,
              static_cast<std::int64_t>(12 + fmt.size() + 8));
    EXPECT_EQ(info.format.formatname, "PCM");
    if (c.extra > 0) {
      // FormatBody puts byte i at index i, so the first extra byte, at index 40, is 40.
      EXPECT_EQ(info.format.formatextradata[0], 40);
    }
  }
}

TEST(ReadAudioInfoTest, FormatChunkContents) {
  // Index 14 is the low byte of the bits field. The 14-byte body stops before it, so bits reads 0
  // there.
  std::string fifteen = FormatBody(15);
  fifteen[14] = '\x18';
  // Errors name the chunk by its four-byte id with the trailing space included, hence the two
  // spaces in fmt  chunk too big. The position is just past the chunk's header: 20 for a first
  // chunk, 38 after an 18-byte junk chunk.
  RunCases({
      {"13-byte format body", Riff(Chunk("fmt ", FormatBody(13))),
       Fail(9, 20, "Format chunk too small")},
      {"format chunk past the end",
       Riff(ChunkHeader("fmt ", 100) + FormatBody(16)),
       Fail(10, 20, "fmt  chunk too big")},
      {"format chunk past the end with a size below 14",
       Riff(Chunk("junk", std::string(10, 'j')) + ChunkHeader("fmt ", 10) +
            "abcde"),
       Fail(10, 38, "fmt  chunk too big")},
      {"14-byte body leaves bits 0", Riff(Chunk("fmt ", FormatBody(14))),
       Pass(),
       [](const TAudioInfo& i) { EXPECT_EQ(i.format.formatinfo.bits(), 0); }},
      {"15-byte body sets the low byte of bits", Riff(Chunk("fmt ", fifteen)),
       Pass(),
       [](const TAudioInfo& i) {
         EXPECT_EQ(i.format.formatinfo.bits(), 0x18);
       }},
      {"PCM fields", Riff(Chunk("fmt ", PcmFormat(6, 96000, 32))), Pass(),
       [](const TAudioInfo& i) {
         // Six channels of 32 bits make a 24-byte frame, and 96000 frames a second give a byte
         // rate of 96000 * 24.
         const auto& f = i.format.formatinfo;
         EXPECT_EQ(f.tag(), 1);
         EXPECT_EQ(f.channels(), 6);
         EXPECT_EQ(f.fs(), 96000U);
         EXPECT_EQ(f.byterate(), 96000U * 24);
         EXPECT_EQ(f.align(), 24);
         EXPECT_EQ(f.bits(), 32);
       }},
      {"a later, shorter format chunk overwrites only the leading bytes",
       Riff(Chunk("fmt ", test::ExtensibleFormat(3, 0, 0x10)) +
            Chunk("fmt ", PcmFormat())),
       Pass(),
       [](const TAudioInfo& i) {
         // The second, 16-byte chunk replaces only its own length of leading bytes. The GUID,
         // channel mask and float flag from the extensible chunk remain, while the name follows
         // the new tag and the class follows the new size.
         EXPECT_EQ(i.format.formatname, "PCM");
         EXPECT_EQ(i.format.formatinfo.GUID().D3, 0x10);
         EXPECT_EQ(i.format.formatinfo.channelmask(), 3U);
         EXPECT_TRUE(i.format.formatfloatingpoint);
         EXPECT_EQ(i.format.formattype, TWAVFormatType::QV_WAVFormatExPCM);
       }},
      {"flags stay set",
       Riff(Chunk("fmt ", Le16(2) + FormatBody(16).substr(2)) +
            Chunk("fmt ", PcmFormat())),
       Pass(),
       [](const TAudioInfo& i) {
         // Tag 2 in the first chunk set the compressed flag, and the PCM chunk after it does not
         // clear it.
         EXPECT_EQ(i.format.formatname, "PCM");
         EXPECT_TRUE(i.format.formatcompressed);
       }},
      {"a format chunk after the data chunk",
       Riff(Chunk("data", kData4) + Chunk("fmt ", PcmFormat())), Pass(),
       [](const TAudioInfo& i) { EXPECT_EQ(i.format.formatname, "PCM"); }},
  });
}

TEST(DescribeFormatTest, NamesAndFlags) {
  struct TagCase {
    std::uint16_t tag;
    const char* name;
    bool compressed;
    bool floating;
  };
  for (const TagCase& c :
       std::vector<TagCase>{{1, "PCM", false, false},
                            {2, "ADPCM", true, false},
                            {3, "IEEE FLOAT", false, true},
                            {6, "ALAW", false, false},
                            {7, "MULAW", false, false},
                            {0x11, "IMA ADPCM", true, false},
                            {0x50, "MPEG", true, false},
                            {0x55, "MP3", true, false},
                            {0xFFFE, "WAV EXTENSIBLE", false, false},
                            {0, "UNKNOWN FORMAT TAG", false, false},
                            {4, "UNKNOWN FORMAT TAG", false, false}}) {
    SCOPED_TRACE(c.name);
    TAudioInfo info;
    // The tag goes little-endian into the first two raw bytes; the rest of the record is left at
    // its defaults.
    info.format.formatinfo.raw[0] = static_cast<std::uint8_t>(c.tag & 0xFF);
    info.format.formatinfo.raw[1] = static_cast<std::uint8_t>(c.tag >> 8);
    DescribeFormat(info);
    EXPECT_EQ(info.format.formatname, c.name);
    EXPECT_EQ(info.format.formatcompressed, c.compressed);
    EXPECT_EQ(info.format.formatfloatingpoint, c.floating);
  }
}

TEST(DescribeFormatTest, ExtensibleSubFormat) {
  struct GuidCase {
    const char* name;
    std::string body;
    const char* formatname;
  };
  // An extensible tag with an 18-byte body stops well short of 40 bytes, so there is no sub-format
  // to read and the name stays WAV EXTENSIBLE.
  const std::string shortExtensible = Le16(0xFFFE) + FormatBody(18).substr(2);
  for (const GuidCase& c : std::vector<GuidCase>{
           {"float GUID", test::ExtensibleFormat(3, 0, 0x10), "IEEE FLOAT"},
           {"PCM GUID, high word of D1 ignored",
            test::ExtensibleFormat(0xABCD0001, 0, 0x10), "PCM"},
           {"D3 0x0011", test::ExtensibleFormat(3, 0, 0x11), "WAV EXTENSIBLE"},
           {"D2 not 0", test::ExtensibleFormat(3, 1, 0x10), "WAV EXTENSIBLE"},
           {"18-byte extensible", shortExtensible, "WAV EXTENSIBLE"}}) {
    SCOPED_TRACE(c.name);
    TAudioInfo info;
    ASSERT_EQ(Inspect(Riff(Chunk("fmt ", c.body)), info).code, 0);
    EXPECT_EQ(info.format.formatname, c.formatname);
  }
}

TEST(ReadAudioInfoTest, ChunkWalk) {
  const std::string fmt = Chunk("fmt ", PcmFormat());
  // A three-byte junk body that ends at the file's end passes without its pad byte; declaring four
  // bytes with three present fails.
  const std::string oddEnd = Riff(fmt + ChunkHeader("junk", 3) + "abc");
  // Each failure is at 44 = 12 + 24 + 8, just past the offending chunk's header. The id in the
  // message stops at its first zero byte, so an id that starts with zero prints as nothing.
  RunCases({
      {"data chunk too big", Riff(fmt + ChunkHeader("data", 100) + kData4),
       Fail(10, 44, "data chunk too big")},
      {"LIST chunk too big", Riff(fmt + ChunkHeader("LIST", 100) + kData4),
       Fail(10, 44, "LIST chunk too big")},
      {"id beginning with a zero byte",
       Riff(fmt + ChunkHeader(std::string("\0abc", 4), 100) + kData4),
       Fail(10, 44, " chunk too big")},
      {"id cut at its zero byte",
       Riff(fmt + ChunkHeader(std::string("ab\0c", 4), 100) + kData4),
       Fail(10, 44, "ab chunk too big")},
      {"id bytes in the 8-bit code page",
       Riff(fmt + ChunkHeader("\x80\xE9\x81z", 100) + kData4),
       Fail(10, 44, "\u20AC\u00E9\u0081z chunk too big")},
      {"body ends at the end of the file, pad byte missing", oddEnd, Pass()},
      {"one byte more", Riff(fmt + ChunkHeader("junk", 4) + "abc"),
       Fail(10, 44, "junk chunk too big")},
      {"data chunk of 0xFFFFFFFF in a RIFF file",
       Riff(fmt + ChunkHeader("data", 0xFFFFFFFF) + kData4),
       Fail(10, 44, "data chunk too big")},
      {"no format and no data chunk",
       Riff(Chunk("junk", std::string(30, 0x6A))), Pass(),
       [](const TAudioInfo& i) {
         EXPECT_EQ(i.format.formattype, TWAVFormatType::QV_None);
         EXPECT_EQ(i.format.formatname, "");
         EXPECT_EQ(i.dataposition, 0);
         EXPECT_EQ(i.datasize, 0);
       }},
      {"upper-case ids mean nothing",
       Riff(Chunk("FMT ", PcmFormat()) + Chunk("DATA", kData4)), Pass(),
       [](const TAudioInfo& i) {
         EXPECT_EQ(i.format.formattype, TWAVFormatType::QV_None);
         EXPECT_EQ(i.datasize, 0);
       }},
      {"two data chunks: the second counts",
       Riff(fmt + Chunk("data", kData4) + Chunk("data", "ab")), Pass(),
       [](const TAudioInfo& i) {
         // The second data chunk's body follows the RIFF header, the 24-byte fmt chunk, the first
         // 12-byte data chunk and its own 8-byte header: 56.
         EXPECT_EQ(i.dataposition, 12 + 24 + 12 + 8);
         EXPECT_EQ(i.datasize, 2);
       }},
  });
}

TEST(ReadAudioInfoTest, Tail) {
  const std::string valid = test::ValidWav();
  // RIFF size 28 covers only WAVE and the 24-byte fmt chunk, so what follows lies past the RIFF
  // size yet is still walked. A real chunk there is read; junk is taken as a header whose id is
  // its first four bytes.
  std::string shortRiff = RiffWithSize(Chunk("fmt ", PcmFormat()), 28);
  // A lone 8-byte header at the end is not judged, but a header followed by a byte is. Size 0 or 1
  // fits that byte, and size 2 fails just past the header.
  RunCases({
      {"8-byte tail with a large size", valid + ChunkHeader("junk", 1000000),
       Pass()},
      {"1-byte tail", valid + "x", Pass()},
      {"9-byte tail, size 0", valid + ChunkHeader("junk", 0) + "x", Pass()},
      {"9-byte tail, size 1", valid + ChunkHeader("junk", 1) + "x", Pass()},
      {"9-byte tail, size 2", valid + ChunkHeader("junk", 2) + "x",
       Fail(10, static_cast<std::int64_t>(valid.size() + 8),
            "junk chunk too big")},
      {"zero bytes of any length", valid + std::string(101, '\0'), Pass()},
      {"well-formed chunks after the RIFF size",
       shortRiff + Chunk("data", kData4), Pass(),
       [](const TAudioInfo& i) { EXPECT_EQ(i.datasize, 4); }},
      {"junk after the RIFF size", shortRiff + "trailing junk bytes",
       Fail(10, 44, "trai chunk too big")},
  });
}

TEST(ReadAudioInfoTest, Names) {
  struct NameCase {
    const char* file;
    Outcome expected;
    const char* fileext;
  };
  const Outcome noExtension = Fail(4, 0, "No \".WAV\" extension");
  // The extension is taken after the last dot, upper-cased, and kept in fileext even when the name
  // fails. Only ASCII letters change case, so the UTF-8 bytes in the last case stay as they are.
  for (const NameCase& c :
       std::vector<NameCase>{{"a.wav", Pass(), ".WAV"},
                             {"a.WAV", Pass(), ".WAV"},
                             {"a.Wav", Pass(), ".WAV"},
                             {".wav", Pass(), ".WAV"},
                             {"noext", noExtension, ""},
                             {"dot.", noExtension, "."},
                             {"a.wav.bak", noExtension, ".BAK"},
                             {"a.w\xC3\xA4v", noExtension, ".W\xC3\xA4V"}}) {
    SCOPED_TRACE(c.file);
    TAudioInfo info;
    const Outcome got = Inspect(test::ValidWav(), info, c.file);
    EXPECT_EQ(got.code, c.expected.code);
    EXPECT_EQ(got.message, c.expected.message);
    EXPECT_EQ(info.fileext, c.fileext);
  }
}

// A file a walk found, opened by its name in its open folder, is judged as
// by its path; the folder's own dots are no extension.
TEST(OpenFoundAudioFileTest, JudgedAsByItsPath) {
  test::TempDir dir;
  // A folder name with a dot checks that only the file's own name yields the extension.
  const auto folderPath = dir.MakeDir("take.d");
  const auto listing = RealDirectoryLister().Open(
      folderPath.native() + platform::kPathSeparator, nullptr);
  ASSERT_NE(listing, nullptr);
  const std::shared_ptr<FolderHandle> folder = listing->Folder();
  // A null FolderHandle means this platform opens files by full path, so there is nothing to
  // compare.
  if (!folder) GTEST_SKIP() << "this platform opens files by path";
  for (const char* name :
       {"a.wav", "a.Wav", "noext", "a.wav.bak", "gone.wav"}) {
    SCOPED_TRACE(name);
    const NativeString native = platform::Utf8ToNative(name);
    // gone.wav is never written, so the missing-file outcome is compared too.
    if (std::string(name) != "gone.wav") {
      std::ofstream(folderPath / native, std::ios::binary) << test::ValidWav();
    }
    const auto path = folderPath / native;
    Outcome byPath;
    TAudioInfo expected;
    try {
      ReadAudioInfo(expected, path);
    } catch (const EWavFileError& e) {
      byPath = {e.ErrorCode(), e.Pos(), e.what()};
    }
    Outcome found;
    TAudioInfo info;
    // The full name is base plus name, and base.size() tells OpenFoundAudioFile where the name
    // inside the folder begins.
    const NativeString base = folderPath.native() + platform::kPathSeparator;
    try {
      ReadAudioStructure(
          info, *OpenFoundAudioFile(info, base + native, base.size(), *folder));
    } catch (const EWavFileError& e) {
      found = {e.ErrorCode(), e.Pos(), e.what()};
    }
    EXPECT_EQ(found.code, byPath.code);
    EXPECT_EQ(found.message, byPath.message);
    EXPECT_EQ(info.fileext, expected.fileext);
    EXPECT_EQ(info.filesize, expected.filesize);
  }
}

TEST(ReadAudioInfoTest, MissingPathsFailBeforeTheExtension) {
  test::TempDir dir;
  for (const auto& path :
       {dir.path() / "missing.txt", dir.MakeDir("folder.wav")}) {
    SCOPED_TRACE(path.string());
    TAudioInfo info;
    try {
      ReadAudioInfo(info, path);
      ADD_FAILURE() << "no error";
    } catch (const EWavFileError& e) {
      EXPECT_EQ(e.ErrorCode(), 1);
      EXPECT_EQ(e.Pos(), 0);
      EXPECT_STREQ(e.what(), "File doesn't exist");
    }
    EXPECT_EQ(info.fileName, path);
    EXPECT_EQ(info.fileext, "");
  }
}

// What the record holds after each kind of failure.
TEST(ReadAudioInfoTest, RecordAfterFailure) {
  TAudioInfo info;
  // Five bytes fail as too small after fileext and filesize are recorded, but before RIFFSize is
  // read.
  Inspect("short", info);
  EXPECT_EQ(info.fileext, ".WAV");
  EXPECT_EQ(info.filesize, 5);
  EXPECT_EQ(info.RIFFSize, 0U);

  const std::string fmt = Chunk("fmt ", test::ExtensibleFormat(3, 0, 0x10));
  // A RIFF size of 1000, beyond the file, is recorded before it fails, and no chunk is read.
  Inspect(RiffWithSize(fmt, 1000), info);
  EXPECT_EQ(info.RIFFSize, 1000U);
  EXPECT_EQ(info.format.formattype, TWAVFormatType::QV_None);

  // The LIST header claiming 99 bytes fails only after the data chunk at 12 + 8 = 20 and the float
  // fmt chunk were recorded.
  Inspect(Riff(Chunk("data", kData4) + fmt + ChunkHeader("LIST", 99)), info);
  EXPECT_EQ(info.format.formatname, "IEEE FLOAT");
  EXPECT_EQ(info.datasize, 4);
  EXPECT_EQ(info.dataposition, 20);

  // A format chunk too small to classify leaves the earlier one's class.
  std::string adpcm = PcmFormat();
  adpcm[0] = 2;
  // The failing 13-byte chunk starts at 12 + 24 + 12 = 48, and the error position 56 is past its
  // header. The name and class stay those of the first, ADPCM chunk.
  const Outcome tooSmall =
      Inspect(Riff(Chunk("fmt ", adpcm) + Chunk("data", kData4) +
                   ChunkHeader("fmt ", 13) + std::string(13, 'x')),
              info);
  EXPECT_EQ(tooSmall.code, 9);
  EXPECT_EQ(tooSmall.position, 56);
  EXPECT_EQ(info.format.formatname, "ADPCM");
  EXPECT_EQ(info.format.formattype, TWAVFormatType::QV_WAVFormatExPCM);
}

TEST(ReadAudioInfoTest, EachCallStartsFromAResetRecord) {
  TAudioInfo info;
  // A first file with two extra format bytes fills every field that the second, chunkless file
  // must find reset.
  const std::string rich =
      Chunk("fmt ", test::ExtensibleFormat(3, 0, 0x10) + "xy");
  ASSERT_EQ(Inspect(Riff(rich + Chunk("data", kData4)), info).code, 0);
  ASSERT_EQ(info.format.formatextradata.size(), 2U);
  ASSERT_EQ(Inspect(Riff(Chunk("junk", std::string(30, 0x6A))), info).code, 0);
  EXPECT_TRUE(info.format.formatextradata.empty());
  EXPECT_EQ(info.format.formatname, "");
  EXPECT_FALSE(info.format.formatfloatingpoint);
  EXPECT_FALSE(info.format.formatcompressed);
  EXPECT_EQ(info.format.formatinfo.raw, TWavFormatExtensibleInfo{}.raw);
  EXPECT_EQ(info.datasize, 0);
}

// RF64 and BW64: a ds64 chunk gives the sizes that 0xFFFFFFFF stands for.
std::string Ds64(std::uint64_t riff, std::uint64_t data,
                 const std::string& table = "", std::uint32_t entries = 0) {
  // The body holds the RIFF size, the data size, a third 64-bit field left 0, then the table's
  // entry count and its entries: 28 bytes before the table.
  return Chunk("ds64",
               Le64(riff) + Le64(data) + Le64(0) + Le32(entries) + table);
}

std::string Rf64(const std::string& chunksAfterDs64, std::uint64_t data,
                 std::int64_t riffDelta = 0, const std::string& table = "",
                 std::uint32_t entries = 0, const char* id = "RF64") {
  // The ds64 chunk's length does not depend on the sizes in it, so it is measured with zeros. The
  // RIFF size counts WAVE, ds64 and the rest, and riffDelta lets a case claim more than the file
  // holds.
  const std::size_t ds64Size = Ds64(0, 0, table).size();
  const std::uint64_t riff = 4 + ds64Size + chunksAfterDs64.size() + riffDelta;
  return RiffWithSize(Ds64(riff, data, table, entries) + chunksAfterDs64,
                      0xFFFFFFFF, id);
}

TEST(ReadAudioInfoTest, Rf64) {
  const std::string fmt = Chunk("fmt ", PcmFormat());
  const std::string data = ChunkHeader("data", 0xFFFFFFFF) + kData4;
  // A table entry pairing the junk id with a 64-bit size of 6, which replaces the junk chunk's
  // 32-bit size of 0xFFFFFFFF.
  const std::string junkEntry = "junk" + Le64(6);
  const std::string withJunk =
      fmt + ChunkHeader("junk", 0xFFFFFFFF) + "abcdef" + data;
  const std::string riffFile =
      RiffWithSize(Ds64(60, 4) + fmt + data, 0xFFFFFFFF);
  std::string shortDs64 = Rf64(fmt + data, 4);
  // Offset 16 is the ds64 chunk's size field. 20 is below the 28 bytes the sizes need, so that
  // ds64 is not used.
  shortDs64.replace(16, 4, Le32(20));
  const auto dataIs4 = [](const TAudioInfo& i) {
    EXPECT_EQ(i.datasize, 4);
    EXPECT_EQ(i.RIFFSize, 0xFFFFFFFFU);
  };
  // Data failures sit at 12 + 36 + 24 + 8 = 80: past the RIFF header, the 36-byte ds64, the
  // 24-byte fmt chunk and the data header.
  RunCases({
      {"RF64 with ds64", Rf64(fmt + data, 4), Pass(), dataIs4},
      {"BW64 with ds64", Rf64(fmt + data, 4, 0, "", 0, "BW64"), Pass(),
       dataIs4},
      {"BW64 plain", Riff(fmt + Chunk("data", kData4), "BW64"), Pass()},
      {"ds64 RIFF size past the end", Rf64(fmt + data, 4, 1),
       Fail(7, 8, "RIFF chunk larger than file size")},
      {"ds64 data size past the end", Rf64(fmt + data, 5),
       Fail(10, 12 + 36 + 24 + 8, "data chunk too big")},
      {"ds64 data size near 2^64", Rf64(fmt + data, ~0ULL),
       Fail(10, 12 + 36 + 24 + 8, "data chunk too big")},
      {"RF64 without ds64", RiffWithSize(fmt + data, 0xFFFFFFFF, "RF64"),
       Fail(7, 8, "RIFF chunk larger than file size")},
      {"ds64 shorter than 28 bytes", shortDs64,
       Fail(7, 8, "RIFF chunk larger than file size")},
      {"a RIFF file never reads ds64", riffFile,
       Fail(7, 8, "RIFF chunk larger than file size")},
      {"a table entry sizes another chunk", Rf64(withJunk, 4, 0, junkEntry, 1),
       Pass(), dataIs4},
      {"a table entry beyond the body is not used",
       Rf64(withJunk, 4, 0, junkEntry, 2), Pass(), dataIs4},
      {"no table entry for the id", Rf64(withJunk, 4),
       Fail(10, 12 + 36 + 24 + 8, "junk chunk too big")},
      {"a 32-bit size other than 0xFFFFFFFF is kept",
       RiffWithSize(Ds64(~0ULL, ~0ULL) + fmt + Chunk("data", kData4),
                    4 + 36 + 24 + 12, "RF64"),
       Pass(), [](const TAudioInfo& i) { EXPECT_EQ(i.datasize, 4); }},
  });
}

}  // namespace
}  // namespace brevolt

namespace brevolt {
namespace {

// A format chunk that claims gigabytes and lies inside a sparse file: the
// extra part is not held, and the walk goes on from the chunk's end.
TEST(ReadAudioInfoTest, HugeFormatChunkIsNotHeldInMemory) {
  test::TempDir dir;
  constexpr std::uint32_t kHuge = 0xC0000001;  // 3 GiB and odd
  // A RIFF size of 0 is shorter than the contents, which the reader accepts, so only the chunks
  // decide the walk.
  const std::string head = RiffWithSize(
      ChunkHeader("fmt ", kHuge) + test::ExtensibleFormat(1, 0, 0x10), 0);
  const auto path = dir.Write("big.wav", head);
  const std::string tail = Chunk("data", kData4);
  // 12 bytes of RIFF header, 8 of fmt header, the odd body and its pad byte put the data chunk at
  // 20 + kHuge + 1.
  const auto tailAt = static_cast<std::uintmax_t>(20) + kHuge + 1;
  // resize_file extends the file with zero bytes up to where the data chunk goes, without the test
  // writing 3 GiB itself.
  std::filesystem::resize_file(path, tailAt);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << tail;
  }
  TAudioInfo info;
  ASSERT_NO_THROW(ReadAudioInfo(info, path));
  EXPECT_EQ(info.format.formattype, TWAVFormatType::QV_WAVFormatExtensible);
  EXPECT_EQ(info.format.formatname, "PCM");
  EXPECT_TRUE(info.format.formatextradata.empty());
  // A data position just past the data header shows the walk resumed after the huge body and its
  // pad byte.
  EXPECT_EQ(info.dataposition, static_cast<std::int64_t>(tailAt + 8));

  // The largest extra part that is held is held whole.
  const std::string kept(static_cast<std::size_t>(kMaxFormatExtraBytes), 'e');
  ASSERT_EQ(
      Inspect(Riff(Chunk("fmt ", test::ExtensibleFormat(1, 0, 0x10) + kept)),
              info)
          .code,
      0);
  EXPECT_EQ(info.format.formatextradata.size(), kept.size());
}

}  // namespace
}  // namespace brevolt

namespace brevolt {
namespace {

// Reads are round trips on a share: every header before the audio comes in
// the first read for the files writers make, broadcast ones with bext and
// iXML first included, and headers past it come in one more read, not one
// each.
TEST(ReadAudioStructureTest, ReadsAFileMakes) {
  const std::string fmt = Chunk("fmt ", test::PcmFormat());
  const std::string data = Chunk("data", std::string(96'000, 'a'));
  const std::string bext = Chunk("bext", std::string(602, '\0'));
  const auto ixml = [](std::size_t size) {
    return Chunk("iXML", "<BWFXML>" + std::string(size, ' ') + "</BWFXML>");
  };
  std::string manySmall;
  // Forty cue chunks of 208 bytes put 8320 bytes before the format chunk.
  for (int i = 0; i < 40; ++i)
    manySmall += Chunk("cue ", std::string(200, 'c'));
  struct ReadsCase {
    const char* name;
    std::string body;  // of the RIFF chunk
    int reads;
  };
  // Headers ahead of the audio, whether 3 KiB of them or the JUNK, fmt, bext and LIST layout, fit
  // in one read. 12 KiB of iXML, 8 KiB of small chunks or a LIST after the audio take exactly one
  // more.
  const std::vector<ReadsCase> cases = {
      {"plain", fmt + data, 1},
      {"bext and 3 KiB of iXML first", bext + ixml(3000) + fmt + data, 1},
      {"JUNK, fmt, bext, LIST (ffmpeg)",
       Chunk("JUNK", std::string(28, '\0')) + fmt + bext +
           Chunk("LIST", "INFOISFT" + std::string(18, 'x')) + data,
       1},
      {"12 KiB of iXML first", bext + ixml(12'000) + fmt + data, 2},
      {"8 KiB of small chunks first", manySmall + fmt + data, 2},
      {"LIST after the audio", fmt + data + Chunk("LIST", "INFOabcd"), 2},
  };
  // MemorySource counts each read call, and the data size of 96,000 confirms the walk reached the
  // audio in every layout.
  for (const ReadsCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemorySource source(Riff(c.body));
    TAudioInfo info;
    ReadAudioStructure(info, source);
    EXPECT_EQ(info.datasize, 96'000);
    EXPECT_EQ(source.reads(), c.reads);
  }
}

// Zero bytes read as empty chunks. A long run of them, as in a preallocated
// recording never filled, is passed in blocks: the result is the same as
// reading every eight bytes, and the reads stay few.
TEST(ReadAudioStructureTest, LongRunsOfZeroBytes) {
  struct ZeroCase {
    const char* name;
    std::string tail;    // after the run
    std::int64_t zeros;  // length of the run
    Outcome expected;
  };
  const std::string valid = test::ValidWav();
  // The offset just past the run of zeros that follows the valid file.
  const auto runEnd = [&](std::int64_t zeros) {
    return static_cast<std::int64_t>(valid.size()) + zeros;
  };
  const std::vector<ZeroCase> cases = {
      {"zeros to the end", "", 10'000'000, Pass()},
      {"zeros then 7 bytes", "abcdefg", 10'000'000, Pass()},
      {"zeros then a chunk", Chunk("data", "xy"), 1'000'000, Pass()},
      {"zeros then a broken chunk", ChunkHeader("LIST", 99) + "x", 1'000'000,
       Fail(10, runEnd(1'000'000) + 8, "LIST chunk too big")},
      {"run not a multiple of 8, then a chunk", Chunk("junk", "z"), 1'000'004,
       // the header after the run begins with its last four zeros
       Fail(10, runEnd(1'000'000) + 8, " chunk too big")},
  };
  for (const ZeroCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes =
        valid + std::string(static_cast<std::size_t>(c.zeros), '\0') + c.tail;
    test::MemorySource source(bytes);
    TAudioInfo info;
    Outcome got;
    try {
      ReadAudioStructure(info, source);
    } catch (const EWavFileError& e) {
      got = {e.ErrorCode(), e.Pos(), e.what()};
    }
    EXPECT_EQ(got.code, c.expected.code);
    EXPECT_EQ(got.position, c.expected.position);
    EXPECT_EQ(got.message, c.expected.message);
    // Fewer than 200 reads, even for ten million zero bytes, shows the run is passed in blocks.
    EXPECT_LT(source.reads(), 200);
  }
}

// Zero headers between other chunks: each short run costs a read of a few
// bytes, not a large block, so the bytes read stay in proportion to the
// file however many runs it holds.
TEST(ReadAudioStructureTest, ManyShortRunsOfZeroBytes) {
  std::string bytes = test::ValidWav();
  // 20,000 pairs of eight zero bytes and an empty junk header add 320,000 bytes.
  for (int i = 0; i < 20'000; ++i) {
    bytes += std::string(8, '\0') + ChunkHeader("junk", 0);
  }
  // Dropping the first 12 bytes and wrapping again makes the RIFF size cover the added bytes.
  const std::string file = Riff(bytes.substr(12));
  test::MemorySource source(file);
  TAudioInfo info;
  ReadAudioStructure(info, source);
  EXPECT_LE(source.bytesRead(), 8 * static_cast<std::int64_t>(file.size()));
}

}  // namespace
}  // namespace brevolt
