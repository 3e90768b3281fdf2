// Every input a fuzzer ever failed on, run again with the fuzzers' checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/fuzz_checks.h"

namespace brevolt {
namespace {

void RunFolder(const char* name,
               void (*check)(const std::uint8_t*, std::size_t)) {
  // The folder is the named subfolder of the BREVOLT_FUZZ_REGRESSIONS directory, so each test
  // reads only its own fuzzer's inputs.
  const auto folder = std::filesystem::path(BREVOLT_FUZZ_REGRESSIONS) / name;
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Only regular files are inputs; subfolders and the README are passed over.
    if (!entry.is_regular_file() || entry.path().filename() == "README")
      continue;
    // Each failure names the input file it came from.
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    // The whole file becomes one input, NUL bytes included; binary mode keeps its line ends as
    // they are.
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++inputs;
  }
  // A folder with no inputs fails, so a wrong path or an emptied folder cannot pass unnoticed.
  EXPECT_GT(inputs, 0) << folder.string();
}

TEST(FuzzRegressionTest, ReadAudioInfo) {
  RunFolder("read_audio_info", test::CheckAudioBytes);
}

TEST(FuzzRegressionTest, DeepInspection) {
  RunFolder("deep_check", test::CheckDeepBytes);
}

TEST(FuzzRegressionTest, Carve) { RunFolder("carve", test::CheckCarveBytes); }

TEST(FuzzRegressionTest, VersionToNumber) {
  RunFolder("version_to_number", test::CheckVersionText);
}

}  // namespace
}  // namespace brevolt
