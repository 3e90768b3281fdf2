// A lister that passes everything to another and keeps the folders the walk
// has open, innermost last. The walker hands over only files of the
// innermost open folder, so a file callback can open its file relative to
// that folder (ReadAudioInfoIn) instead of resolving its whole path again.
#pragma once

#include <memory>
#include <vector>

#include "brevolt/directory_lister.h"

namespace brevolt {

class FolderTracker final : public DirectoryLister {
 public:
  explicit FolderTracker(DirectoryLister& real) : real_(real) {}

  std::unique_ptr<DirectorySearch> Open(const NativeString& base,
                                        std::string* whyNot) override;
  std::optional<FolderId> Identify(const NativeString& path) override {
    return real_.Identify(path);
  }

  // The folder whose files the walker hands over now; null outside a walk
  // or where the platform keeps no handle.
  [[nodiscard]] std::shared_ptr<FolderHandle> InnermostFolder() const {
    return open_.empty() ? nullptr : open_.back();
  }

 private:
  DirectoryLister& real_;
  std::vector<std::shared_ptr<FolderHandle>> open_;
};

}  // namespace brevolt
