#include "scan/labels.h"

#include <cstdio>

#include "core/ascii.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace brevolt::scan {

bool IsLabelled(const Finding& finding) { return finding.at.has_value(); }

std::string LabelText(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& finding : findings) {
    if (!IsLabelled(finding)) continue;
    const double start = *finding.at;
    const double end = start + finding.seconds.value_or(0);
    char times[64];
    std::snprintf(times, sizeof times, "%.6f\t%.6f\t", start, end);
    // A label is one line: the message has none of its own.
    text += times;
    text += std::string(finding.Name()) + ": " + finding.message + "\n";
  }
  return text;
}

LabelWriter::LabelWriter(std::filesystem::path folder)
    : folder_(std::move(folder)) {}

std::filesystem::path LabelWriter::Write(const std::filesystem::path& path,
                                         const std::vector<Finding>& findings) {
  const std::string text = LabelText(findings);
  if (text.empty()) return {};
  // Names are compared without case: on Windows Take.wav and TAKE.WAV of
  // two folders would write one label file.
  const auto folded = [](const std::filesystem::path& name) {
    return UpperAscii(platform::NativeToUtf8(name.native()));
  };
  std::filesystem::path name = folder_ / path.filename();
  name += ".labels.txt";
  for (int n = 2; used_.count(folded(name)) > 0; ++n) {
    name = folder_ / path.filename();
    // Appended piece by piece: GCC 12 misreads "." + std::to_string(n).
    name += ".";
    name += std::to_string(n);
    name += ".labels.txt";
  }
  used_.insert(folded(name));
  platform::CreateWritableFile(name)->Write(text);
  return name;
}

}  // namespace brevolt::scan
