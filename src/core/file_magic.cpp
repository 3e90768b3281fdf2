/*
 * Names the format whose header begins at a byte pointer, and judges whether a run of bytes reads
 * as written text. FileMagicAt first sorts by the first byte, then matches a magic number together
 * with fields just after it, so that a magic number alone does not count. LooksLikeText builds on
 * IsTextByte.
 */
#include "core/file_magic.h"

#include <cstring>

namespace brevolt {
namespace {

bool Starts(const std::uint8_t* bytes, std::string_view magic) {
  return std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

}  // namespace

// Reads at most the first 12 bytes (the RIFF checks at offset 8 reach byte 11), so the caller must
// have that many in hand.
std::optional<std::string_view> FileMagicAt(const std::uint8_t* bytes) {
  // Most bytes start no magic number: one look at the first settles them.
  switch (bytes[0]) {
    // Each case is the first byte of one of the magic numbers tested below; a byte not listed here
    // returns nullopt without any compare.
    case 'R':
    case 'B':
    case 'F':
    case 'I':
    case 'f':
    case 'O':
    case 'P':
    case 0x89:
    case '%':
    case 0xFF:
    case 0x7F:
      break;
    default:
      return std::nullopt;
  }
  const auto at = [&](int offset, std::string_view magic) {
    return Starts(bytes + offset, magic);
  };
  // A RIFF-family header counts only with one of the four form types at offset 8, so four stray
  // bytes such as "RIFF" inside audio are not taken for a header.
  if ((at(0, "RIFF") || at(0, "RF64") || at(0, "BW64")) &&
      (at(8, "WAVE") || at(8, "AVI ") || at(8, "WEBP") || at(8, "RMID"))) {
    return "RIFF";
  }
  if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return "AIFF";
  if (at(0, "ID3") && bytes[3] >= 2 && bytes[3] <= 4 && bytes[4] == 0 &&
      (bytes[5] & 0x0F) == 0 && bytes[6] < 0x80 && bytes[7] < 0x80 &&
      bytes[8] < 0x80 && bytes[9] < 0x80) {
    return "ID3";
  }
  if (at(0, "fLaC") && (bytes[4] & 0x7F) == 0 && bytes[5] == 0 &&
      bytes[6] == 0 && bytes[7] == 34) {
    return "FLAC";
  }
  if (at(0, "OggS") && bytes[4] == 0 && bytes[5] <= 7) return "Ogg";
  if (at(0, "PK\x03\x04") && bytes[4] <= 63 && bytes[5] == 0) return "ZIP";
  if (at(0, "\x89PNG\r\n\x1a\n")) return "PNG";
  if (at(0, "%PDF-1.")) return "PDF";
  if (at(0, "\xFF\xD8\xFF") && (at(6, "JFIF") || at(6, "Exif"))) {
    return "JPEG";
  }
  if (at(0,
         "\x7F"
         "ELF") &&
      (bytes[4] == 1 || bytes[4] == 2) && (bytes[5] == 1 || bytes[5] == 2) &&
      bytes[6] == 1) {
    return "ELF";
  }
  return std::nullopt;
}

bool IsTextByte(std::uint8_t byte) {
  return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n' ||
         byte == '\r';
}

bool LooksLikeText(const std::uint8_t* bytes, std::size_t count) {
  // A quick look first: text has few other bytes (a UTF-8 letter here and
  // there) in its first 256.
  int other = 0;
  // More than 8 non-text bytes among the first 256 reject the run early, before the full count
  // below.
  for (std::size_t at = 0; at < 256 && at < count; ++at) {
    if (!IsTextByte(bytes[at]) && ++other > 8) return false;
  }
  std::size_t printable = 0;
  std::size_t letters = 0;
  std::size_t spaces = 0;
  for (std::size_t at = 0; at < count; ++at) {
    const std::uint8_t byte = bytes[at];
    printable += IsTextByte(byte) ? 1 : 0;
    // OR-ing 0x20 folds ASCII upper case onto lower case, so one range test counts both cases; no
    // other byte lands in 'a' to 'z'.
    letters += ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') ? 1 : 0;
    spaces += (byte == ' ' || byte == '\n' || byte == '\t') ? 1 : 0;
  }
  // All three shares must hold, each floored by integer division: for 1000 bytes, at least 980
  // text bytes, 400 letters and 20 spaces or line breaks.
  return printable >= count * 98 / 100 && letters >= count * 40 / 100 &&
         spaces >= count / 50;
}

}  // namespace brevolt
