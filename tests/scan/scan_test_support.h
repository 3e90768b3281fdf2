// brevolt-scan run in-process: its streams are buffers, its input a small
// fixture tree.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "scan/scan_command.h"
#include "support/console_run.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace brevolt::scan {

using test::TempDir;

using test::Lines;
using test::Outcome;

inline Outcome Scan(const std::vector<std::string>& args,
                    const std::string& input = "",
                    const std::atomic<bool>* interrupted = nullptr) {
  return test::RunInProcess(RunScan, args, input, interrupted);
}

// A tree with one passing file, one file per kind of trouble and a sub-folder.
class ScanCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ok_ = dir_.Write("ok.wav", test::ValidWav()).string();
    std::string riffx = test::ValidWav();
    riffx.replace(0, 4, "RIFX");
    bad_ = dir_.Write("bad.wav", riffx).string();
    cut_ = dir_.Write(std::filesystem::path("sub") / "cut.wav",
                      test::ValidWav().substr(0, 46))
               .string();
    dir_.Write("notes.txt", "not a wav");
  }
  std::string Root() const { return dir_.path().string(); }

  TempDir dir_;
  std::string ok_, bad_, cut_;
};

}  // namespace brevolt::scan
