// The marks of other files, as storage damage and carving meet them in
// audio: another format's header (where a recording on a card ends and the
// next file begins), or text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brevolt {

// At least this many bytes are looked at.
inline constexpr std::size_t kFileMagicBytes = 16;

// The name of the file format whose header starts at `bytes` ("RIFF",
// "JPEG", "FLAC", ...), checked past its magic number so that audio that
// happens to hold the magic's four bytes is not taken for it.
std::optional<std::string_view> FileMagicAt(const std::uint8_t* bytes);

// Whether a byte is one of text: printable ASCII, tab or a line end.
bool IsTextByte(std::uint8_t byte);

// Whether `count` bytes (256 or more) are text: nearly every byte
// printable, with the letters and spaces of words. Audio never is: a
// sample's high byte is 0x00 or 0xFF about as often as quiet audio is
// quiet.
bool LooksLikeText(const std::uint8_t* bytes, std::size_t count);

}  // namespace brevolt
