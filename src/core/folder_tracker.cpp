#include "brevolt/folder_tracker.h"

namespace brevolt {
namespace {

// A listing that stands on the stack of open folders while it is open.
class TrackedSearch final : public DirectorySearch {
 public:
  TrackedSearch(std::unique_ptr<DirectorySearch> search,
                std::vector<std::shared_ptr<FolderHandle>>& open)
      : search_(std::move(search)), open_(open) {
    open_.push_back(search_->Folder());
  }
  TrackedSearch(const TrackedSearch&) = delete;
  TrackedSearch& operator=(const TrackedSearch&) = delete;
  ~TrackedSearch() override { open_.pop_back(); }

  bool Next(DirEntry& entry) override { return search_->Next(entry); }
  std::shared_ptr<FolderHandle> Folder() override { return search_->Folder(); }

 private:
  std::unique_ptr<DirectorySearch> search_;
  std::vector<std::shared_ptr<FolderHandle>>& open_;
};

}  // namespace

std::unique_ptr<DirectorySearch> FolderTracker::Open(const NativeString& base,
                                                     std::string* whyNot) {
  auto search = real_.Open(base, whyNot);
  if (!search) return nullptr;
  return std::make_unique<TrackedSearch>(std::move(search), open_);
}

}  // namespace brevolt
