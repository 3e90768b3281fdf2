// libFuzzer target: carving an arbitrary image, with and without a format
// for audio that has no header.
#include "support/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  brevolt::test::CheckCarveBytes(data, size);
  return 0;
}
