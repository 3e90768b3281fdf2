// Character sets by name, decoded through Windows' code pages.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/charset.h"
#include "platform/system_error_win32.h"

namespace brevolt::platform {
namespace {

// Names as the IANA registry and web servers give them, and the code page
// of each. Only code pages that report invalid bytes are listed.
constexpr std::pair<const char*, UINT> kCodePages[] = {
    {"shift_jis", 932},      {"shift-jis", 932},     {"sjis", 932},
    {"windows-31j", 932},    {"gbk", 936},           {"gb2312", 936},
    {"ks_c_5601-1987", 949}, {"euc-kr", 949},        {"big5", 950},
    {"windows-1250", 1250},  {"windows-1251", 1251}, {"windows-1252", 1252},
    {"windows-1253", 1253},  {"windows-1254", 1254}, {"windows-1255", 1255},
    {"windows-1256", 1256},  {"windows-1257", 1257}, {"windows-1258", 1258},
    {"koi8-r", 20866},       {"koi8-u", 21866},      {"euc-jp", 20932},
    {"iso-8859-2", 28592},   {"iso-8859-3", 28593},  {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},   {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},   {"iso-8859-9", 28599},  {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},  {"us-ascii", 20127},    {"ibm437", 437},
    {"ibm850", 850},         {"ibm866", 866}};

}  // namespace

std::optional<TDecodedText> DecodeCharset(std::string_view charset,
                                          std::string_view bytes) {
  std::string name(charset);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  const auto* entry =
      std::find_if(std::begin(kCodePages), std::end(kCodePages),
                   [&](const auto& known) { return name == known.first; });
  if (entry == std::end(kCodePages) || !::IsValidCodePage(entry->second))
    return std::nullopt;
  TDecodedText decoded;
  if (bytes.empty()) return decoded;
  const int size =
      ::MultiByteToWideChar(entry->second, MB_ERR_INVALID_CHARS, bytes.data(),
                            static_cast<int>(bytes.size()), nullptr, 0);
  if (size == 0) {
    // ERROR_NO_UNICODE_TRANSLATION: a byte, or the last bytes, that make
    // no character.
    decoded.valid = false;
    return decoded;
  }
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(entry->second, MB_ERR_INVALID_CHARS, bytes.data(),
                        static_cast<int>(bytes.size()), wide.data(), size);
  decoded.utf8 = WideToUtf8(wide);
  return decoded;
}

}  // namespace brevolt::platform
