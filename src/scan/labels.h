// Audacity label files of the damage found inside the audio, so that a user
// opens the recording, imports its labels (File > Import > Labels) and
// listens where each finding lies.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "brevolt/findings.h"

namespace brevolt::scan {

// Whether the finding lies in the audio at a time that can be labelled.
bool IsLabelled(const Finding& finding);

// One label a line: start and end in seconds and the text, separated by
// tabs, as Audacity reads and writes them.
std::string LabelText(const std::vector<Finding>& findings);

// Writes one label file a recording into a folder of its own (never beside
// the recording), named after the recording; a second recording of the same
// name gets a number.
class LabelWriter {
 public:
  explicit LabelWriter(std::filesystem::path folder);

  // Writes the labels of `findings` for the recording at `path`, if any of
  // them is labelled; returns the file written, or empty. Raises the
  // platform's error when the file cannot be written.
  std::filesystem::path Write(const std::filesystem::path& path,
                              const std::vector<Finding>& findings);

 private:
  std::filesystem::path folder_;
  std::set<std::string> used_;  // names written, without case
};

}  // namespace brevolt::scan
