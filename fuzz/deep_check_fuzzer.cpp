// libFuzzer target: the deep inspection (chunk layout and findings) over
// arbitrary bytes.
#include "support/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  brevolt::test::CheckDeepBytes(data, size);
  return 0;
}
