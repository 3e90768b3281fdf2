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
#include "support/temp_dir.h"
#include "support/wav_builder.h"

namespace brevolt::salvage {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline Outcome Salvage(const std::vector<std::string>& args,
                       const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  Console console{in, out, err, false, 80, nullptr};
  Outcome run;
  run.status = RunSalvage(args, console);
  run.out = out.str();
  run.err = err.str();
  return run;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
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
