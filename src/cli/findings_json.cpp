/*
 * Writes findings as a JSON array, one object per finding with its fixed keys first. Optional
 * measures follow only when they are set; numbers that are not integers go through JsonNumber.
 */
#include "cli/findings_json.h"

#include <cstdio>
#include <sstream>

#include "cli/text.h"

namespace brevolt::cli {
namespace {

void WriteLoss(std::ostream& out, const Finding& f) {
  // Each loss measure is written only when it holds a value, so absent measures leave no key at
  // all.
  if (f.missingBytes) out << ", \"missing_bytes\": " << *f.missingBytes;
  if (f.missingFrames) out << ", \"missing_frames\": " << *f.missingFrames;
  if (f.missingSeconds) {
    out << ", \"missing_seconds\": " << JsonNumber(*f.missingSeconds);
  }
  if (f.presentPercent) {
    out << ", \"present_percent\": " << JsonNumber(*f.presentPercent);
  }
}

}  // namespace

void WriteFindingsJson(std::ostream& out,
                       const std::vector<Finding>& findings) {
  out << '[';
  // The separator is empty before the first object, so an empty list gives "[]".
  const char* separator = "";
  for (const Finding& f : findings) {
    out << separator << R"({"id": ")" << f.Name() << R"(", "severity": ")"
        << SeverityName(f.severity) << R"(", "offset": )" << f.offset
        << ", \"message\": " << JsonString(f.message)
        << ", \"recoverable\": " << (f.recoverable ? "true" : "false");
    // A count of 1 or less is left out.
    if (f.count > 1) out << ", \"count\": " << f.count;
    WriteLoss(out, f);
    if (f.bytes) out << ", \"bytes\": " << *f.bytes;
    if (f.seconds) out << ", \"seconds\": " << JsonNumber(*f.seconds);
    if (f.at) out << ", \"time\": " << JsonNumber(*f.at);
    if (f.format) out << ", \"format\": " << JsonString(*f.format);
    out << '}';
    separator = ", ";
  }
  out << ']';
}

std::string FindingsJson(const std::vector<Finding>& findings) {
  std::ostringstream out;
  WriteFindingsJson(out, findings);
  return out.str();
}

std::string JsonNumber(double value) {
  char buffer[32];
  // %.15g keeps 15 significant digits and drops trailing zeros: 2.5 becomes "2.5", and 1e20
  // becomes "1e+20".
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

}  // namespace brevolt::cli
