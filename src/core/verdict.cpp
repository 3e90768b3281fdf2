/*
 * Turns each status into a lowercase name and back, and fills a Verdict from one of three sources:
 * a parsed audio file's format and data location, a WAV parse error (damaged), or a plain reason
 * (error).
 */
#include "brevolt/verdict.h"

namespace brevolt {

std::string_view StatusName(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kDamaged:
      return "damaged";
    case Status::kError:
      return "error";
  }
  // Reached only for a value outside the three enumerators, which gets an empty name.
  return "";
}

std::optional<Status> StatusNamed(std::string_view name) {
  // Matches names through StatusName, so both directions agree; an unknown name gives nullopt.
  for (const Status status : {Status::kOk, Status::kDamaged, Status::kError}) {
    if (StatusName(status) == name) return status;
  }
  return std::nullopt;
}

void Verdict::Passed(const TAudioInfo& info) {
  const auto& image = info.format.formatinfo;
  format = info.format.formatname;
  channels = image.channels();
  sampleRate = image.fs();
  bits = image.bits();
  dataPosition = info.dataposition;
  dataSize = info.datasize;
}

void Verdict::Failed(const EWavFileError& failure) {
  status = Status::kDamaged;
  code = failure.ErrorCode();
  position = failure.Pos();
  reason = failure.what();
}

void Verdict::Unreadable(std::string why) {
  status = Status::kError;
  reason = std::move(why);
}

}  // namespace brevolt
