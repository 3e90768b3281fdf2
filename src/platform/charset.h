// Text in the system's character sets, as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevolt::platform {

// Text of bytes in the system's 8-bit code page (Windows-1252 on POSIX),
// as UTF-8.
std::string AnsiToUtf8(std::string_view bytes);

// Text of `bytes` in the character set named `charset` (as a Content-Type
// header names it), decoded by the system's own converters for the sets
// that Qt cannot decode without ICU (code pages on Windows, iconv on POSIX).
// Empty when the system knows no such set; `valid` is false when a byte
// sequence has no character in it, or the text ends inside a character.
struct TDecodedText {
  std::string utf8;
  bool valid = true;
};
std::optional<TDecodedText> DecodeCharset(std::string_view charset,
                                          std::string_view bytes);

}  // namespace brevolt::platform
