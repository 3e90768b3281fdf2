// A file system made of listings: each folder path (with its trailing
// separator) maps to the entries its search returns, in order, with any
// attribute bits. Counts open searches so tests can see every one closed.
// Safe to use from several threads, as the real listers are.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "brevolt/directory_lister.h"

namespace brevolt::test {

class FakeLister final : public DirectoryLister {
 public:
  // Adds `folder` (a path without trailing separator) with its entries.
  void AddFolder(const NativeString& folder, std::vector<DirEntry> entries);
  // Gives the folder at `path` an identity, as links to it would share.
  void SetIdentity(const NativeString& path, FolderId id);

  std::unique_ptr<DirectorySearch> Open(const NativeString& base,
                                        std::string* whyNot) override;
  std::optional<FolderId> Identify(const NativeString& path) override;

  [[nodiscard]] int open_searches() const { return *open_; }
  // Read only once no other thread lists.
  [[nodiscard]] const std::vector<NativeString>& opened() const {
    return opened_;
  }

 private:
  std::map<NativeString, std::vector<DirEntry>> folders_;
  std::map<NativeString, FolderId> ids_;
  std::vector<NativeString> opened_;
  // Held by pointer so that a lister can be returned by value.
  std::unique_ptr<std::atomic<int>> open_ =
      std::make_unique<std::atomic<int>>(0);
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
};

// Native text from a path written with "/".
NativeString N(std::string_view text);

// Shorthands for entries.
DirEntry File(const NativeString& name,
              std::uint32_t attributes = attr::kNormal);
DirEntry Folder(const NativeString& name,
                std::uint32_t attributes = attr::kDirectory);

}  // namespace brevolt::test
