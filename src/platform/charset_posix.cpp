// Character sets by name, decoded through iconv.
#include <iconv.h>

#include <cerrno>
#include <vector>

#include "platform/charset.h"

namespace brevolt::platform {

std::optional<TDecodedText> DecodeCharset(std::string_view charset,
                                          std::string_view bytes) {
  const std::string name(charset);
  const iconv_t converter = ::iconv_open("UTF-8", name.c_str());
  // iconv_open's failure value is (iconv_t)-1, as POSIX defines it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  TDecodedText decoded;
  std::string in(bytes);
  char* from = in.data();
  std::size_t left = in.size();
  std::vector<char> out(in.size() * 4 + 16);
  char* to = out.data();
  std::size_t room = out.size();
  // EILSEQ: a sequence with no character; EINVAL: the text ends inside one.
  if (::iconv(converter, &from, &left, &to, &room) ==
      static_cast<std::size_t>(-1))
    decoded.valid = false;
  ::iconv_close(converter);
  decoded.utf8.assign(out.data(), to);
  return decoded;
}

}  // namespace brevolt::platform
