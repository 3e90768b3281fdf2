// The report formats of brevolt-scan. Each row is written and flushed as
// soon as it is known, so the output can feed a pipeline.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/file_checks.h"

namespace brevolt::cli {

enum class Format { kText, kJsonl, kCsv, kList };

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
// of CR LF. With `deep`, the csv format has a findings column.
std::unique_ptr<Report> MakeReport(Format format, std::ostream& out,
                                   bool nullEnded = false, bool deep = false);

// Whether the deep findings fail the file: a damaged finding, or with
// `strict` a nonconforming one too.
bool FailsDeep(const FileResult& result, bool strict);

// Whether the deep findings alone earn the file a row: its worst finding is
// nonconforming or damaged.
bool WorthReporting(const FileResult& result);

// A path's text: UTF-8 where the name is valid UTF-8, its own bytes where not.
std::string PathText(const std::filesystem::path& path);

// Text for a terminal line: control characters, which would break the
// line or the terminal, are shown as \xNN.
std::string TerminalSafe(std::string_view text);

// A JSON string literal. Bytes that are not valid UTF-8 become the escapes
// \udc80 to \udcff (the surrogateescape convention), so the line stays valid
// UTF-8 and the original bytes can be restored.
std::string JsonString(std::string_view utf8);

// The jsonl array of findings: `[{"id": ..., ...}, ...]`.
std::string FindingsJson(const std::vector<Finding>& findings);

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

}  // namespace brevolt::cli
