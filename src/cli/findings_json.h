// The findings of one file as the JSON array that the jsonl reports write
// and the scan catalog keeps: `[{"id": ..., ...}, ...]`, the same text in
// both, so that a stored verdict reads back as it was reported.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "brevolt/findings.h"

namespace brevolt::cli {

void WriteFindingsJson(std::ostream& out, const std::vector<Finding>& findings);
std::string FindingsJson(const std::vector<Finding>& findings);

// A JSON number for a measure already rounded to its unit.
std::string JsonNumber(double value);

}  // namespace brevolt::cli
