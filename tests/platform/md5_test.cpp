#include "platform/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace brevolt::platform {
namespace {

std::string Hex(const Md5::Digest& digest) {
  std::string text;
  for (const std::uint8_t byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// RFC 1321's test suite, given whole and in pieces of every size up to 7:
// a digest must not depend on how the bytes were handed over.
TEST(Md5Test, DigestsTheReferenceMessages) {
  struct Case {
    std::string_view message;
    std::string_view digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678"
       "901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece = 1; piece <= 7; ++piece) {
      Md5 md5;
      for (std::size_t at = 0; at < c.message.size(); at += piece) {
        const std::string_view part = c.message.substr(at, piece);
        md5.Update(reinterpret_cast<const std::uint8_t*>(part.data()),
                   part.size());
      }
      EXPECT_EQ(Hex(md5.Finish()), c.digest)
          << "\"" << c.message << "\" in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace brevolt::platform
