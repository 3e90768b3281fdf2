/*
 * Writes scan results in four formats and supplies the escaping each one needs. Each format is a
 * Report subclass chosen by MakeReport; Row and Missing write one line and flush it. Shared
 * helpers fit text to its target: TerminalSafe for the text lines, JsonString with a strict UTF-8
 * check for jsonl, and CsvField for csv, while the list format writes path bytes as they are.
 */
#include "cli/report.h"

#include <cstdio>
#include <sstream>

#include "platform/platform.h"

namespace brevolt::cli {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t code = 0;
  // ASCII is one byte. Leads 0xC0 and 0xC1 could only start overlong two-byte forms and fall to
  // the else branch, as do stray continuation bytes 0x80 to 0xBF and leads above 0xF4.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    // Each continuation must be 10xxxxxx, and its low six bits extend the code. E.g. C3 A9: the
    // lead gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, length 2.
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms spend more bytes than their code needs: E0 80 80 decodes to 0, below 0x800, and
  // is refused. So are surrogates (ED A0 80 gives 0xD800) and codes past 0x10FFFF, which F4 90 and
  // above produce.
  const bool overlong =
      (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

std::string Hex4(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", value);
  return buffer;
}

// A JSON number for a measure already rounded to its unit.
std::string JsonNumber(double value) {
  char buffer[32];
  // %.15g keeps up to 15 significant digits and drops trailing zeros, so 12.5 prints as 12.5 and
  // 3.0 as 3.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

// The finding that measures the file's loss of audio, if any: the data
// chunk's truncation, else the RIFF chunk's.
const Finding* LossOf(const std::vector<Finding>& findings) {
  const Finding* loss = nullptr;
  for (const Finding& f : findings) {
    // data-truncated wins as soon as it is seen; a riff-truncated finding is used only when no
    // data-truncated one is present.
    if (f.id == "data-truncated") return &f;
    if (f.id == "riff-truncated") loss = &f;
  }
  return loss;
}

void WriteLoss(std::ostream& out, const Finding& f) {
  // Only the measures the finding carries are written; an absent one leaves no key.
  if (f.missingBytes) out << ", \"missing_bytes\": " << *f.missingBytes;
  if (f.missingFrames) out << ", \"missing_frames\": " << *f.missingFrames;
  if (f.missingSeconds) {
    out << ", \"missing_seconds\": " << JsonNumber(*f.missingSeconds);
  }
  if (f.presentPercent) {
    out << ", \"present_percent\": " << JsonNumber(*f.presentPercent);
  }
}

void WriteFindings(std::ostream& out, const std::vector<Finding>& findings) {
  out << '[';
  // Empty before the first object and a comma after it, so the array has neither a leading nor a
  // trailing comma.
  const char* separator = "";
  for (const Finding& f : findings) {
    out << separator << R"({"id": ")" << f.id << R"(", "severity": ")"
        << SeverityName(f.severity) << R"(", "offset": )" << f.offset
        << ", \"message\": " << JsonString(f.message)
        << ", \"recoverable\": " << (f.recoverable ? "true" : "false");
    // count appears only when it is above 1.
    if (f.count > 1) out << ", \"count\": " << f.count;
    WriteLoss(out, f);
    if (f.bytes) out << ", \"bytes\": " << *f.bytes;
    if (f.seconds) out << ", \"seconds\": " << JsonNumber(*f.seconds);
    if (f.format) out << ", \"format\": " << JsonString(*f.format);
    out << '}';
    separator = ", ";
  }
  out << ']';
}

// The fields --deep adds to a jsonl row.
void WriteDeepFields(std::ostream& out, const FileResult& r) {
  const std::optional<Severity> worst = WorstOf(r.findings);
  // worst is "none" when the file has no findings.
  out << R"(, "schema": )" << kDeepSchema << R"(, "worst": ")"
      << (worst ? SeverityName(*worst) : "none") << '"';
  // The loss measures are repeated at row level, without missing_frames, so a reader need not
  // search the findings array.
  if (const Finding* loss = LossOf(r.findings)) {
    if (loss->missingBytes) {
      out << ", \"missing_bytes\": " << *loss->missingBytes;
    }
    if (loss->missingSeconds) {
      out << ", \"missing_seconds\": " << JsonNumber(*loss->missingSeconds);
    }
    if (loss->presentPercent) {
      out << ", \"present_percent\": " << JsonNumber(*loss->presentPercent);
    }
  }
  out << ", \"findings\": ";
  WriteFindings(out, r.findings);
}

class TextReport final : public Report {
 public:
  explicit TextReport(std::ostream& out) : out_(out) {}
  void Row(const FileResult& r) override {
    // Path and error reason go through TerminalSafe, as either may hold control characters.
    out_ << TerminalSafe(PathText(r.path)) << ": " << StatusName(r.status)
         << ": ";
    switch (r.status) {
      case Status::kDamaged:
        out_ << "code " << r.code << " at byte " << r.position << ": "
             << r.reason;
        break;
      case Status::kError:
        out_ << TerminalSafe(r.reason);
        break;
      case Status::kOk:
        out_ << r.format << ", " << r.channels << " ch, " << r.sampleRate
             << " Hz, " << r.bits << " bit, data at " << r.dataPosition << ", "
             << r.dataSize << " bytes";
        break;
    }
    if (r.newlyDamaged) out_ << " (newly damaged)";
    out_ << '\n';
    // One indented line per finding under the file's line.
    for (const Finding& f : r.findings) {
      out_ << "  " << SeverityName(f.severity) << ": " << f.id << " at byte "
           << f.offset << ": " << TerminalSafe(f.message);
      if (f.count > 1) out_ << " (" << f.count << " times)";
      out_ << '\n';
    }
    // Flushed per row so a pipeline or a watching terminal sees each file as soon as it is done.
    out_ << std::flush;
  }
  void Missing(const std::filesystem::path& path) override {
    out_ << TerminalSafe(PathText(path)) << ": missing\n" << std::flush;
  }

 private:
  std::ostream& out_;
};

class JsonlReport final : public Report {
 public:
  explicit JsonlReport(std::ostream& out) : out_(out) {}
  void Row(const FileResult& r) override {
    // One JSON object per line; which keys follow depends on the status.
    out_ << "{\"path\": " << JsonString(PathText(r.path)) << R"(, "status": ")"
         << StatusName(r.status) << '"';
    switch (r.status) {
      case Status::kDamaged:
        out_ << ", \"code\": " << r.code << ", \"position\": " << r.position
             << ", \"reason\": " << JsonString(r.reason);
        break;
      case Status::kError:
        out_ << ", \"reason\": " << JsonString(r.reason);
        break;
      case Status::kOk:
        out_ << ", \"format\": " << JsonString(r.format)
             << ", \"channels\": " << r.channels
             << ", \"sample_rate\": " << r.sampleRate
             << ", \"bits\": " << r.bits
             << ", \"data_position\": " << r.dataPosition
             << ", \"data_size\": " << r.dataSize;
        break;
    }
    // Deep fields come only from results marked deep; cached and newly_damaged appear only when
    // true.
    if (r.deep) WriteDeepFields(out_, r);
    if (r.cached) out_ << ", \"cached\": true";
    if (r.newlyDamaged) out_ << ", \"newly_damaged\": true";
    out_ << "}\n" << std::flush;
  }
  void Missing(const std::filesystem::path& path) override {
    out_ << "{\"path\": " << JsonString(PathText(path))
         << R"(, "status": "missing"})" << '\n'
         << std::flush;
  }

 private:
  std::ostream& out_;
};

class CsvReport final : public Report {
 public:
  // The header row is written at construction, even if no row follows; every line ends in CR LF.
  CsvReport(std::ostream& out, bool deep) : out_(out), deep_(deep) {
    out_ << "path,status,code,position,reason" << (deep_ ? ",findings" : "")
         << "\r\n"
         << std::flush;
  }
  void Row(const FileResult& r) override {
    out_ << CsvField(PathText(r.path)) << ',' << StatusName(r.status) << ',';
    // Only damaged rows have code and position; other rows get two empty fields, e.g.
    // path,<status>,,,reason.
    if (r.status == Status::kDamaged)
      out_ << r.code << ',' << r.position;
    else
      out_ << ',';
    out_ << ',' << CsvField(r.reason);
    if (deep_) {
      // The finding ids, separated by spaces.
      out_ << ',';
      const char* separator = "";
      // Ids are written unquoted, separated by single spaces.
      for (const Finding& f : r.findings) {
        out_ << separator << f.id;
        separator = " ";
      }
    }
    out_ << "\r\n" << std::flush;
  }
  void Missing(const std::filesystem::path& path) override {
    // Empty code, position and reason fields, plus an empty findings field with --deep, keep the
    // column count that Row writes.
    out_ << CsvField(PathText(path)) << ",missing,,," << (deep_ ? "," : "")
         << "\r\n"
         << std::flush;
  }

 private:
  std::ostream& out_;
  bool deep_;
};

// The failure list as the window saves it: damaged paths only, each ended
// by CR LF, the name's bytes unchanged. For xargs -0 each name is ended by
// a NUL byte instead, which no name can hold.
class ListReport final : public Report {
 public:
  // The NUL needs an explicit length, because a view of "\0" alone would be empty. The CR LF
  // literal becomes a view too, since both sides of the conditional must share a type.
  ListReport(std::ostream& out, bool nullEnded)
      : out_(out), end_(nullEnded ? std::string_view("\0", 1) : "\r\n") {}
  void Row(const FileResult& r) override {
    // Lists damaged files and files whose findings reach nonconforming; other passing or
    // unreadable files given to Row are left out.
    if (r.status != Status::kDamaged && !WorthReporting(r)) return;
    out_ << PathText(r.path) << end_ << std::flush;
  }
  // The list holds files to act on; a missing one is not there to act on.
  void Missing(const std::filesystem::path& /*path*/) override {}

 private:
  std::ostream& out_;
  std::string_view end_;
};

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and above pass through so UTF-8 names stay readable; e.g. a tab becomes \x09.
    if (byte < 0x20 || byte == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out;
}

std::string PathText(const std::filesystem::path& path) {
  return platform::NativeToUtf8(path.native());
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = Utf8SequenceLength(utf8, i);
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (length == 0) {
      out += Hex4(0xDC00 + byte);
      ++i;
      continue;
    }
    if (length == 1) {
      switch (byte) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (byte < 0x20 || byte == 0x7F)
            out += Hex4(byte);
          else
            out += static_cast<char>(byte);
      }
    } else {
      // Valid multi-byte sequences are copied as they are.
      out.append(utf8.substr(i, length));
    }
    i += length;
  }
  return out + "\"";
}

std::string FindingsJson(const std::vector<Finding>& findings) {
  std::ostringstream out;
  WriteFindings(out, findings);
  return out.str();
}

std::string CsvField(std::string_view text) {
  // Text without a comma, quote, CR or LF is written bare.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos)
    return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    // Quotes are doubled inside the quoted field: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool FailsDeep(const FileResult& result, bool strict) {
  const std::optional<Severity> worst = WorstOf(result.findings);
  // No findings means no failure.
  return worst && (*worst == Severity::kDamaged ||
                   (strict && *worst == Severity::kNonconforming));
}

bool WorthReporting(const FileResult& result) {
  const std::optional<Severity> worst = WorstOf(result.findings);
  // Relies on Severity's order: kNonconforming and any severity ordered above it qualify.
  return worst && *worst >= Severity::kNonconforming;
}

std::unique_ptr<Report> MakeReport(Format format, std::ostream& out,
                                   bool nullEnded, bool deep) {
  // kText, and any value outside the enum, get the text report.
  switch (format) {
    case Format::kJsonl:
      return std::make_unique<JsonlReport>(out);
    case Format::kCsv:
      return std::make_unique<CsvReport>(out, deep);
    case Format::kList:
      return std::make_unique<ListReport>(out, nullEnded);
    case Format::kText:
      break;
  }
  return std::make_unique<TextReport>(out);
}

}  // namespace brevolt::cli
