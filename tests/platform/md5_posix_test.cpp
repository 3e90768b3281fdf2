#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/opensslv.h>

#include <cstdlib>
#include <string>

#include "platform/md5.h"

namespace brevolt::platform {
namespace {

bool LibcryptoLoaded() {
  const std::string name =
      "libcrypto.so." + std::to_string(OPENSSL_SHLIB_VERSION);
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

// A run that checks no MD5 does not pay for loading libcrypto; the first
// digest loads it. In a fresh process: another test may have made a digest.
TEST(Md5PosixTest, LibcryptoIsLoadedByTheFirstDigest) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (LibcryptoLoaded()) std::_Exit(1);
        Md5 md5;
        if (!LibcryptoLoaded()) std::_Exit(2);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace brevolt::platform
