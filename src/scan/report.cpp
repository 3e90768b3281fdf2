/*
 * Turns each inspected file's result into a row in one of four formats, chosen by name through a
 * table whose first entry is the default. MakeReport builds the Report for a format and a stream.
 * The scan then calls Row for each file it reports and Missing for each catalogued file that is
 * gone. Rows go straight to the stream without a flush, except the CSV header, which is flushed
 * when it is written. The list format keeps only files that need acting on, while the other three
 * write every row they are given.
 */
#include "scan/report.h"

#include <cstdio>
#include <sstream>

#include "cli/findings_json.h"
#include "cli/text.h"
#include "core/ascii.h"
#include "platform/paths.h"

namespace brevolt::scan {

using cli::CsvField;
using cli::JsonString;
using cli::PathText;
using cli::TerminalSafe;
namespace {

// The fields --deep adds to a jsonl row.
void WriteDeepFields(std::ostream& out, const FileResult& r) {
  // With no findings there is no worst severity, and "none" is written in its place.
  const std::optional<Severity> worst = WorstOf(r.verdict.findings);
  out << R"(, "schema": )" << kDeepSchema << R"(, "worst": ")"
      << (worst ? SeverityName(*worst) : "none") << '"';
  // The loss fields appear only when a loss finding exists, and each appears only when known;
  // unknown ones are left out rather than written as null.
  if (const Finding* loss = LossOf(r.verdict.findings)) {
    if (loss->missingBytes) {
      out << ", \"missing_bytes\": " << *loss->missingBytes;
    }
    if (loss->missingSeconds) {
      out << ", \"missing_seconds\": "
          << cli::JsonNumber(*loss->missingSeconds);
    }
    if (loss->presentPercent) {
      out << ", \"present_percent\": "
          << cli::JsonNumber(*loss->presentPercent);
    }
  }
  // Present only when the audio itself was read, so rows from a scan without audio carry no
  // checksum fields.
  if (const auto& audio = r.verdict.audio) {
    out << R"(, "audio_bytes": )" << audio->bytes << R"(, "audio_xxh3": ")"
        << audio->xxh3 << R"(", "md5": ")" << Md5CheckName(audio->md5) << '"';
  }
  out << ", \"findings\": ";
  cli::WriteFindingsJson(out, r.verdict.findings);
}

class TextReport final : public Report {
 public:
  explicit TextReport(std::ostream& out) : out_(out) {}
  void Row(const FileResult& r) override {
    out_ << TerminalSafe(platform::NativeToUtf8(r.path)) << ": "
         << StatusName(r.verdict.status) << ": ";
    switch (r.verdict.status) {
      case Status::kDamaged:
        out_ << "code " << r.verdict.code << " at byte " << r.verdict.position
             << ": " << r.verdict.reason;
        break;
      case Status::kError:
        out_ << TerminalSafe(r.verdict.reason);
        break;
      case Status::kOk:
        out_ << r.verdict.format << ", " << r.verdict.channels << " ch, "
             << r.verdict.sampleRate << " Hz, " << r.verdict.bits
             << " bit, data at " << r.verdict.dataPosition << ", "
             << r.verdict.dataSize << " bytes";
        break;
    }
    // Only a catalog sets newlyDamaged, so rows from a scan without one never carry this.
    if (r.visit.newlyDamaged) out_ << " (newly damaged)";
    out_ << '\n';
    // One indented line per finding under the file's line.
    for (const Finding& f : r.verdict.findings) {
      out_ << "  " << SeverityName(f.severity) << ": " << f.Name()
           << " at byte " << f.offset << ": " << TerminalSafe(f.message);
      // A single occurrence shows no count, so "(2 times)" is the smallest suffix written.
      if (f.count > 1) out_ << " (" << f.count << " times)";
      out_ << '\n';
    }
  }
  void Missing(const std::filesystem::path& path) override {
    out_ << TerminalSafe(PathText(path)) << ": missing\n";
  }

 private:
  std::ostream& out_;
};

class JsonlReport final : public Report {
 public:
  explicit JsonlReport(std::ostream& out) : out_(out) {}
  void Row(const FileResult& r) override {
    out_ << "{\"path\": " << JsonString(platform::NativeToUtf8(r.path))
         << R"(, "status": ")" << StatusName(r.verdict.status) << '"';
    switch (r.verdict.status) {
      case Status::kDamaged:
        out_ << ", \"code\": " << r.verdict.code
             << ", \"position\": " << r.verdict.position
             << ", \"reason\": " << JsonString(r.verdict.reason);
        break;
      case Status::kError:
        out_ << ", \"reason\": " << JsonString(r.verdict.reason);
        break;
      case Status::kOk:
        out_ << ", \"format\": " << JsonString(r.verdict.format)
             << ", \"channels\": " << r.verdict.channels
             << ", \"sample_rate\": " << r.verdict.sampleRate
             << ", \"bits\": " << r.verdict.bits
             << ", \"data_position\": " << r.verdict.dataPosition
             << ", \"data_size\": " << r.verdict.dataSize;
        break;
    }
    // The deep fields sit between the status fields and the catalog flags.
    if (r.verdict.deep) WriteDeepFields(out_, r);
    if (r.visit.cached) out_ << ", \"cached\": true";
    if (r.visit.newlyDamaged) out_ << ", \"newly_damaged\": true";
    out_ << "}\n";
  }
  void Missing(const std::filesystem::path& path) override {
    out_ << "{\"path\": " << JsonString(PathText(path))
         << R"(, "status": "missing"})" << '\n';
  }

 private:
  std::ostream& out_;
};

// The columns after the reason: the findings with --deep, then with a
// catalog whether the verdict came from it and whether the file turned
// from passing to failing ("true" or empty).
class CsvReport final : public Report {
 public:
  CsvReport(std::ostream& out, bool deep, bool catalog)
      : out_(out), deep_(deep), catalog_(catalog) {
    // The header is written and flushed at construction, before any row, so an empty scan still
    // yields a header. With both deep and catalog it has eight columns.
    out_ << "path,status,code,position,reason" << (deep_ ? ",findings" : "")
         << (catalog_ ? ",cached,newly_damaged" : "") << "\r\n"
         << std::flush;
  }
  void Row(const FileResult& r) override {
    out_ << CsvField(platform::NativeToUtf8(r.path)) << ','
         << StatusName(r.verdict.status) << ',';
    // A file that is not damaged leaves code and position empty, so an ok row reads
    // "path,ok,,,reason" and stays five fields wide.
    if (r.verdict.status == Status::kDamaged)
      out_ << r.verdict.code << ',' << r.verdict.position;
    else
      out_ << ',';
    out_ << ',' << CsvField(r.verdict.reason);
    if (deep_) {
      // The finding ids, separated by spaces.
      out_ << ',';
      const char* separator = "";
      for (const Finding& f : r.verdict.findings) {
        out_ << separator << f.Name();
        separator = " ";
      }
    }
    if (catalog_) {
      out_ << ',' << (r.visit.cached ? "true" : "") << ','
           << (r.visit.newlyDamaged ? "true" : "");
    }
    out_ << "\r\n";
  }
  void Missing(const std::filesystem::path& path) override {
    // A missing row is padded with empty fields to the header's width: five base fields, plus one
    // with deep and two with a catalog.
    out_ << CsvField(PathText(path)) << ",missing,,," << (deep_ ? "," : "")
         << (catalog_ ? ",," : "") << "\r\n";
  }

 private:
  std::ostream& out_;
  bool deep_;
  bool catalog_;
};

// The failure list as the window saves it: damaged paths only, each ended
// by CR LF, the name's bytes unchanged. For xargs -0 each name is ended by
// a NUL byte instead, which no name can hold.
class ListReport final : public Report {
 public:
  ListReport(std::ostream& out, bool nullEnded)
      : out_(out), end_(nullEnded ? std::string_view("\0", 1) : "\r\n") {}
  void Row(const FileResult& r) override {
    // An unreadable file (kError) is left out unless its findings need attention.
    if (r.verdict.status != Status::kDamaged &&
        !FindingsNeedAttention(r.verdict.findings))
      return;
    // The name's bytes are written unescaped, which is what xargs and the window's list expect.
    out_ << platform::NativeToUtf8(r.path) << end_;
  }
  // The list holds files to act on; a missing one is not there to act on.
  void Missing(const std::filesystem::path& /*path*/) override {}

 private:
  std::ostream& out_;
  std::string_view end_;
};

}  // namespace

namespace {

// Every output format by name, the default first.
constexpr std::pair<std::string_view, Format> kFormats[] = {
    {"text", Format::kText},
    {"jsonl", Format::kJsonl},
    {"csv", Format::kCsv},
    {"list", Format::kList}};

}  // namespace

std::optional<Format> FormatNamed(std::string_view name) {
  for (const auto& [formatName, format] : kFormats) {
    // Matching ignores ASCII case, so "JSONL" selects jsonl.
    if (EqualsIgnoringAsciiCase(name, formatName)) return format;
  }
  return std::nullopt;
}

std::string FormatNames(bool markDefault) {
  std::string names;
  const std::size_t count = std::size(kFormats);
  for (std::size_t i = 0; i < count; ++i) {
    // With four names, i=1 and i=2 add ", " and i=3 adds " or ", giving "text, jsonl, csv or
    // list".
    if (i > 0) names += i + 1 == count ? " or " : ", ";
    names += kFormats[i].first;
    if (i == 0 && markDefault) names += " (default)";
  }
  return names;
}

// nullEnded affects only the list format, while deep and catalog affect only csv.
std::unique_ptr<Report> MakeReport(Format format, std::ostream& out,
                                   bool nullEnded, bool deep, bool catalog) {
  switch (format) {
    case Format::kJsonl:
      return std::make_unique<JsonlReport>(out);
    case Format::kCsv:
      return std::make_unique<CsvReport>(out, deep, catalog);
    case Format::kList:
      return std::make_unique<ListReport>(out, nullEnded);
    // kText breaks out of the switch to the text report below it, as does any value no case
    // returns for.
    case Format::kText:
      break;
  }
  return std::make_unique<TextReport>(out);
}

}  // namespace brevolt::scan
