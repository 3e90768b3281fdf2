// The PATH operands that brevolt-scan and brevolt-salvage share: the list
// read by --files-from, and the lister that names each folder that cannot
// be listed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brevolt/directory_lister.h"
#include "cli/console.h"

namespace CLI {
class App;
}  // namespace CLI

namespace brevolt::cli {

// The options both programs take alike for their PATHs: the operands
// themselves ("Folders to walk, or files to <verb> directly"), and
// --files-from and -R, which AddWalkOptions adds.
void AddPathOperand(CLI::App& app, std::vector<std::string>& paths,
                    std::string_view verb);
void AddWalkOptions(CLI::App& app, std::string& filesFrom, bool& noRecurse);

// Appends the PATHs of `source` (a file, or "-" for standard input), one a
// line, to `paths`. A file that cannot be read is named on standard error,
// after `program`, and false returned.
bool ReadPathList(const std::string& program, const std::string& source,
                  Console& console, std::vector<std::string>& paths);

// The lister a walk runs with: tells `onFailure` of each folder that cannot
// be listed, as find and du name them, and otherwise is `real`.
class ReportingLister final : public DirectoryLister {
 public:
  using OnFailure =
      std::function<void(const NativeString& base, const std::string& why)>;

  ReportingLister(DirectoryLister& real, OnFailure onFailure)
      : real_(real), onFailure_(std::move(onFailure)) {}
  std::unique_ptr<DirectorySearch> Open(const NativeString& base,
                                        std::string* whyNot) override;
  std::optional<FolderId> Identify(const NativeString& path) override {
    return real_.Identify(path);
  }

 private:
  DirectoryLister& real_;
  OnFailure onFailure_;
};

// A folder's path for a message: without the separator the walker appends,
// unless it is the root itself.
std::string FolderText(NativeString base);

}  // namespace brevolt::cli
