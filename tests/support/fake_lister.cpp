/*
 * Serves directory listings from in-memory maps whose keys have trailing separators removed, so a
 * path reaches the same folder with or without them. Open records each requested base under the
 * mutex, looks the folder up and returns a FakeSearch that walks the stored entries by reference
 * while holding the shared open counter up. Identify answers from the identity map under the same
 * mutex.
 */
#include "support/fake_lister.h"

#include "platform/paths.h"

namespace brevolt::test {
namespace {

// Every trailing separator is removed, so a path made only of separators becomes empty.
NativeString Strip(NativeString path) {
  while (!path.empty() && path.back() == platform::kPathSeparator)
    path.pop_back();
  return path;
}

class FakeSearch final : public DirectorySearch {
 public:
  FakeSearch(const std::vector<DirEntry>& entries, std::atomic<int>& open)
      : entries_(entries), open_(open) {
    ++open_;
  }
  FakeSearch(const FakeSearch&) = delete;
  FakeSearch& operator=(const FakeSearch&) = delete;
  // The decrement pairs with the constructor's increment, which is how open_searches() reveals a
  // search left unclosed.
  ~FakeSearch() override { --open_; }

  bool Next(DirEntry& entry) override {
    if (next_ == entries_.size()) return false;
    entry = entries_[next_++];
    return true;
  }

 private:
  // The entries belong to the lister's map, so a search must not outlive its lister.
  const std::vector<DirEntry>& entries_;
  std::size_t next_ = 0;
  std::atomic<int>& open_;
};

}  // namespace

void FakeLister::AddFolder(const NativeString& folder,
                           std::vector<DirEntry> entries) {
  folders_[Strip(folder)] = std::move(entries);
}

void FakeLister::SetIdentity(const NativeString& path, FolderId id) {
  ids_[Strip(path)] = id;
}

std::unique_ptr<DirectorySearch> FakeLister::Open(const NativeString& base,
                                                  std::string* whyNot) {
  const std::lock_guard lock(*mutex_);
  opened_.push_back(base);
  const auto found = folders_.find(Strip(base));
  if (found == folders_.end()) {
    // whyNot may be null; such callers learn of the failure only from the null result.
    if (whyNot != nullptr) *whyNot = "No such file or directory";
    return nullptr;
  }
  return std::make_unique<FakeSearch>(found->second, *open_);
}

std::optional<FolderId> FakeLister::Identify(const NativeString& path) {
  const std::lock_guard lock(*mutex_);
  const auto found = ids_.find(Strip(path));
  if (found == ids_.end()) return std::nullopt;
  return found->second;
}

// Converts from UTF-8 first, then turns each '/' into the native separator, so tests can write
// paths the same way on every platform.
NativeString N(std::string_view text) {
  NativeString native = platform::Utf8ToNative(text);
  for (auto& c : native) {
    if (c == '/') c = platform::kPathSeparator;
  }
  return native;
}

DirEntry File(const NativeString& name, std::uint32_t attributes) {
  return {name, attributes};
}

DirEntry Folder(const NativeString& name, std::uint32_t attributes) {
  return {name, attributes};
}

}  // namespace brevolt::test
