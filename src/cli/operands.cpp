/*
 * Adds the PATH operands and walk options shared by the programs, reads further paths from a list,
 * and wraps a directory lister. The wrapper reports each folder that cannot be opened before
 * passing the result on.
 */
#include "cli/operands.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <istream>
#include <ostream>

#include "cli/text.h"
#include "platform/paths.h"

namespace brevolt::cli {

void AddPathOperand(CLI::App& app, std::vector<std::string>& paths,
                    std::string_view verb) {
  app.add_option(
      "PATH", paths,
      "Folders to walk, or files to " + std::string(verb) + " directly");
}

void AddWalkOptions(CLI::App& app, std::string& filesFrom, bool& noRecurse) {
  app.add_option(
         "--files-from", filesFrom,
         "Read further PATHs from FILE, one a line ('-': standard input)")
      ->option_text("FILE");
  app.add_flag("-R,--no-recurse", noRecurse, "Do not descend into sub-folders");
}

bool ReadPathList(const std::string& program, const std::string& source,
                  Console& console, std::vector<std::string>& paths) {
  std::unique_ptr<std::istream> file;
  // "-" reads the console's own input, so tests can supply the list themselves.
  std::istream* in = &console.in;
  if (source != "-") {
    file = std::make_unique<std::ifstream>(
        std::filesystem::path(platform::Utf8ToNative(source)),
        std::ios::binary);
    if (!*file) {
      console.err << program << ": cannot read " << source << '\n';
      return false;
    }
    in = file.get();
  }
  for (std::string line; std::getline(*in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are skipped and never become an empty path.
    if (!line.empty()) paths.push_back(line);
  }
  return true;
}

std::unique_ptr<DirectorySearch> ReportingLister::Open(const NativeString& base,
                                                       std::string* whyNot) {
  std::string why;
  auto search = real_.Open(base, &why);
  if (!search) {
    // The failure is reported even when the caller passes no `whyNot`.
    onFailure_(base, why);
    if (whyNot != nullptr) *whyNot = why;
  }
  return search;
}

std::string FolderText(NativeString base) {
  // The size check keeps a root that is a lone separator as it is, rather than reducing it to an
  // empty string.
  if (base.size() > 1 && base.back() == platform::kPathSeparator) {
    base.pop_back();
  }
  return TerminalSafe(platform::NativeToUtf8(base));
}

}  // namespace brevolt::cli
