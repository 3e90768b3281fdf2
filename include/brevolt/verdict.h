// One file's verdict, the one value every program reports, keeps and acts
// on: the fixed reader's outcome and what it learnt of the format, and with
// a deep inspection every finding. The scan's reports, its catalog and
// salvage read it; none of them keeps a shape of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brevolt/audio_file.h"
#include "brevolt/findings.h"

namespace brevolt {

enum class Status : std::uint8_t { kOk, kDamaged, kError };

// "ok", "damaged" or "error", as reports and the catalog name a status.
std::string_view StatusName(Status status);
std::optional<Status> StatusNamed(std::string_view name);

struct Verdict {
  Status status = Status::kOk;
  // kDamaged: the reader's code, position and message. kError: the
  // system's message.
  int code = 0;
  std::int64_t position = 0;
  std::string reason;
  // kOk: what the reader learnt.
  std::string format;
  unsigned channels = 0;
  std::uint32_t sampleRate = 0;
  unsigned bits = 0;
  std::int64_t dataPosition = 0;
  std::int64_t dataSize = 0;
  // The file was also inspected for every finding.
  bool deep = false;
  std::vector<Finding> findings;
  // The audio was read through too (its findings are among `findings`).
  std::optional<AudioDigest> audio;

  // The reader passed the file and learnt `info`.
  void Passed(const TAudioInfo& info);
  // The reader stopped at `failure`.
  void Failed(const EWavFileError& failure);
  // The system would not let the file be read.
  void Unreadable(std::string why);
};

}  // namespace brevolt
