// The report formats of brevolt-scan. Each row is written as soon as it is
// known; the scan flushes it (at once to a terminal, within a tenth of a
// second to a pipe or a file: see paced_flush.h), so the output can feed a
// pipeline.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "scan/file_checks.h"

namespace brevolt::scan {

enum class Format { kText, kJsonl, kCsv, kList };

// The format named `name` (any case); empty for none.
std::optional<Format> FormatNamed(std::string_view name);
// The formats' names for a help text or a complaint: "text, jsonl, csv or
// list", with "(default)" after the first when `markDefault`.
std::string FormatNames(bool markDefault = false);

class Report {
 public:
  virtual ~Report() = default;
  // Writes the row for one file. Passing files are only given with --all.
  virtual void Row(const FileResult& result) = 0;
  // Writes the row for a file the catalog held that is no longer there.
  virtual void Missing(const std::filesystem::path& path) = 0;
};

// The "schema" number that rows of --deep carry; rows without it are the
// first schema and carry none.
inline constexpr int kDeepSchema = 2;

// With `nullEnded`, the list format ends each name with a NUL byte instead
// of CR LF. With `deep`, the csv format has a findings column; with
// `catalog`, the columns cached and newly_damaged.
std::unique_ptr<Report> MakeReport(Format format, std::ostream& out,
                                   bool nullEnded = false, bool deep = false,
                                   bool catalog = false);

}  // namespace brevolt::scan
