// brevolt-salvage run in-process: its streams are buffers, its inputs and
// OUTDIR temporary folders.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "salvage/salvage_command.h"
#include "support/console_run.h"
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace brevolt::salvage {

using test::Lines;
using test::Outcome;

inline Outcome Salvage(const std::vector<std::string>& args,
                       const std::string& input = "") {
  return test::RunInProcess(RunSalvage, args, input);
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file under `folder`, relative to it, in sorted order.
inline std::vector<std::string> FilesUnder(
    const std::filesystem::path& folder) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(folder, ignored)) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path().lexically_relative(folder).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace brevolt::salvage
