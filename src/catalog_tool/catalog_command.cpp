/*
 * Runs the brevolt-catalog subcommands merge, prune and export over a catalog file. RunCatalog
 * parses the arguments into a single Options that all three share, then dispatches on whichever
 * subcommand was parsed. Each subcommand checks its own arguments before it opens the catalog,
 * does its work and closes the catalog. A CatalogError thrown anywhere inside them becomes one
 * message and kTrouble. Export streams its rows through two callbacks: the first receives the
 * column names, which each JSON row then needs to write its keys.
 */
#include "catalog_tool/catalog_command.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <ostream>

#include "brevolt/version.h"
#include "catalog/catalog.h"
#include "cli/duration.h"
#include "cli/program.h"
#include "cli/text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace brevolt::catalog_tool {
namespace {

using catalog::Catalog;
using catalog::CatalogError;
using cli::Console;
using cli::kSuccess;
using cli::kTrouble;
using cli::UnixNow;

// Prefix of every message this program writes to standard error.
constexpr const char* kProgram = "brevolt-catalog";

// Fields that the parsed subcommand does not take keep these defaults; `format` is jsonl unless -f
// is given.
struct Options {
  std::string catalog;
  std::vector<std::string> sources;
  std::string missingFor;
  std::string format = "jsonl";
  bool events = false;
  bool scans = false;
};

// Command-line text is UTF-8, and the platform layer turns it into the native path form.
std::filesystem::path NativePath(const std::string& utf8) {
  return {platform::Utf8ToNative(utf8)};
}

// One exported row as a line of JSON: each column by name, in order; paths
// and names with the escapes of the scan's jsonl, so that names that are
// not UTF-8 come back as they are.
void WriteJsonRow(std::ostream& out, const std::vector<std::string>& columns,
                  const std::vector<Catalog::Field>& row) {
  out << '{';
  for (std::size_t at = 0; at < row.size(); ++at) {
    const Catalog::Field& field = row[at];
    // `columns` was filled by the header callback, and each row is taken to have one field per
    // column.
    out << (at > 0 ? ", " : "") << cli::JsonString(columns[at]) << ": ";
    switch (field.kind) {
      case Catalog::Field::Kind::kNull:
        out << "null";
        break;
      case Catalog::Field::Kind::kInteger:
        out << field.integer;
        break;
      case Catalog::Field::Kind::kJson:
        // Written by brevolt-scan; anything else is given as a string.
        if (nlohmann::json::accept(field.text)) {
          // Re-dumping yields compact single-line JSON, so a stored value that spans lines still
          // keeps its row on one line. Parse cannot throw here because accept has just passed.
          out << nlohmann::json::parse(field.text).dump();
          break;
        }
        // Stored text that is not valid JSON is written as a JSON string.
        [[fallthrough]];
      case Catalog::Field::Kind::kText:
        out << cli::JsonString(field.text);
        break;
    }
  }
  out << "}\n";
}

void WriteCsvRow(std::ostream& out, const std::vector<Catalog::Field>& row) {
  for (std::size_t at = 0; at < row.size(); ++at) {
    const Catalog::Field& field = row[at];
    // A null field is written as an empty field between commas.
    if (at > 0) out << ',';
    if (field.kind == Catalog::Field::Kind::kInteger) {
      out << field.integer;
    } else if (field.kind != Catalog::Field::Kind::kNull) {
      out << cli::CsvField(field.text);
    }
  }
  // Each row ends in CRLF, the line end of CSV.
  out << "\r\n";
}

// An existing catalog, taken as a scan takes it; null where there is no
// file (opening would make an empty catalog). Raises CatalogError.
std::unique_ptr<Catalog> OpenExisting(const std::string& name) {
  if (!platform::FileExists(NativePath(name))) return nullptr;
  return Catalog::Open(NativePath(name));
}

int NoSuchCatalog(const std::string& name, Console& console) {
  console.err << kProgram << ": " << name << ": no such catalog\n";
  return kTrouble;
}

// Every source is checked before INTO is opened, so a bad source leaves INTO untouched and
// uncreated.
int Merge(const Options& options, Console& console) {
  const std::filesystem::path into = NativePath(options.catalog);
  std::error_code ignored;
  for (const std::string& source : options.sources) {
    // With an error code, a path that does not exist compares as not equivalent instead of
    // throwing. The check therefore trips only when both names reach one existing file.
    if (std::filesystem::equivalent(into, NativePath(source), ignored)) {
      return cli::UsageError(
          kProgram, "cannot merge " + source + " into itself", console);
    }
    if (!platform::FileExists(NativePath(source))) {
      return NoSuchCatalog(source, console);
    }
  }
  // INTO is opened even when no file exists, which is how merge creates it.
  const std::unique_ptr<Catalog> catalog = Catalog::Open(into);
  for (const std::string& source : options.sources) {
    // Sources are taken in the order they were given, and counts are reported for each one.
    const Catalog::MergeCounts taken = catalog->Merge(NativePath(source));
    console.err << kProgram << ": " << source
                << ": taken in file rows: " << taken.files
                << ", events: " << taken.events << ", runs: " << taken.scans
                << '\n';
  }
  catalog->Close();
  return kSuccess;
}

int Prune(const Options& options, Console& console) {
  const std::optional<std::int64_t> seconds =
      cli::DurationSeconds(options.missingFor);
  // The duration is checked before the catalog is opened, so a bad value never touches it.
  if (!seconds) {
    return cli::UsageError(kProgram,
                           "--missing-for wants a duration such as 365d, 12w "
                           "or 30d (s, m, h, d, w), not '" +
                               options.missingFor + "'",
                           console);
  }
  const std::unique_ptr<Catalog> catalog = OpenExisting(options.catalog);
  if (!catalog) return NoSuchCatalog(options.catalog, console);
  // The cutoff is now less the duration: for 30d, 30 × 86,400 = 2,592,000 seconds before now.
  const std::uint64_t pruned =
      catalog->PruneMissingBefore(UnixNow() - *seconds);
  catalog->Close();
  console.err << kProgram << ": " << options.catalog << ": " << pruned
              << " files gone longer than " << options.missingFor
              << " pruned, with their events\n";
  return kSuccess;
}

int Export(const Options& options, Console& console) {
  if (options.format != "jsonl" && options.format != "csv") {
    return cli::UsageError(
        kProgram,
        "unknown format '" + options.format + "': choose jsonl or csv",
        console);
  }
  const std::unique_ptr<Catalog> catalog = OpenExisting(options.catalog);
  if (!catalog) return NoSuchCatalog(options.catalog, console);
  // CLI11 refuses --events together with --scans. With neither flag, the files table is exported.
  const Catalog::Table table = options.events  ? Catalog::Table::kEvents
                               : options.scans ? Catalog::Table::kScans
                                               : Catalog::Table::kFiles;
  std::ostream& out = console.out;
  const bool csv = options.format == "csv";
  std::vector<std::string> columns;
  // The row callback reads `columns`, so it relies on the names callback running before any row.
  catalog->Export(
      table,
      [&](const std::vector<std::string>& names) {
        columns = names;
        if (!csv) return;
        std::vector<Catalog::Field> header;
        header.reserve(names.size());
        for (const std::string& name : names) {
          // The header goes out as text fields, so CsvField quotes names just as it quotes values.
          header.push_back({Catalog::Field::Kind::kText, 0, name});
        }
        WriteCsvRow(out, header);
      },
      [&](const std::vector<Catalog::Field>& row) {
        if (csv) {
          WriteCsvRow(out, row);
        } else {
          WriteJsonRow(out, columns, row);
        }
      });
  catalog->Close();
  // A failed write shows only as a bad stream, so the stream is checked after the final flush.
  out.flush();
  if (!out) {
    console.err << kProgram << ": cannot write standard output\n";
    return kTrouble;
  }
  return kSuccess;
}

}  // namespace

int RunCatalog(const std::vector<std::string>& args, Console& console) {
  Options options;
  CLI::App app(
      "Keeps brevolt-scan's catalogs: merges them, prunes files gone "
      "for good, exports their rows.",
      kProgram);
  app.set_version_flag("--version",
                       std::string(kProgram) + " " + GetAppVersion());
  // Exactly one subcommand must be given; otherwise parsing ends with a usage error.
  app.require_subcommand(1);

  CLI::App* merge = app.add_subcommand(
      "merge",
      "Take the catalogs FROM (of shards, of other machines) into INTO, "
      "created when there is none: each file's row read last, every run and "
      "event");
  merge->add_option("INTO", options.catalog, "The catalog to merge into")
      ->required();
  merge->add_option("FROM", options.sources, "Catalogs to take in")->required();

  CLI::App* prune = app.add_subcommand(
      "prune",
      "Delete the rows of files gone longer than DURATION, with "
      "their events");
  prune->add_option("CATALOG", options.catalog, "The catalog")->required();
  prune
      ->add_option("--missing-for", options.missingFor,
                   "How long a file has been gone: a number with s, m, h, d "
                   "or w (365d)")
      ->option_text("DURATION")
      ->required();

  CLI::App* exported = app.add_subcommand(
      "export",
      "Write the catalog's files (or its events, or its runs) to "
      "standard output");
  exported->add_option("CATALOG", options.catalog, "The catalog")->required();
  exported->add_option("-f,--format", options.format, "jsonl or csv")
      ->option_text("FORMAT");
  auto* events =
      exported->add_flag("--events", options.events, "The history instead");
  // Giving both flags is a usage error.
  exported->add_flag("--scans", options.scans, "The runs instead")
      ->excludes(events);

  app.footer(
      "Exit status: 0 done, 2 usage error or a catalog that cannot be used. "
      "A catalog a scan is writing is refused.");
  // Parsing returns a status when it alone ends the run (help, version, usage error); otherwise it
  // returns none.
  if (const std::optional<int> ended =
          cli::ParseArguments(app, args, console)) {
    return *ended;
  }
  try {
    if (merge->parsed()) return Merge(options, console);
    if (prune->parsed()) return Prune(options, console);
    // Export is the fallback because exactly one subcommand was parsed.
    return Export(options, console);
  } catch (const CatalogError& e) {
    console.err << kProgram << ": catalog " << e.what() << '\n';
    return kTrouble;
  }
}

}  // namespace brevolt::catalog_tool
