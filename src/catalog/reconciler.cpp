/*
 * Tracks one walk against the stored catalog so that what the catalog holds but the walk never met
 * can be marked gone. Enter and Leave keep a stack of open folders, and each folder's stored
 * entries shrink as Take hands them over; whatever is left at Leave is collected as gone.
 * VanishedUnder then collects the files of folders the walk never entered. Both add to goneFiles_,
 * which changes the catalog only when MarkGone runs, or is dropped by ForgetGone.
 */
#include "catalog/reconciler.h"

#include <algorithm>

namespace brevolt::catalog {

void Reconciler::Enter(const std::string& key, bool wanted) {
  // Every entered folder counts as visited, even one that is not wanted, so VanishedUnder never
  // reports it.
  visited_.insert(key);
  Open folder;
  folder.key = key;
  folder.wanted = wanted;
  // A folder that is not wanted keeps an empty map, so Take answers null there and Leave collects
  // nothing.
  if (wanted) folder.stored = catalog_.LoadFolder(key);
  open_.push_back(std::move(folder));
}

std::shared_ptr<const Entry> Reconciler::Take(const std::string& name) {
  // Take needs a folder open: Enter must come first.
  Catalog::Folder& stored = open_.back().stored;
  const auto found = stored.find(name);
  if (found == stored.end()) return nullptr;
  // The entry is moved out and erased, so a second Take of the same name returns null and Leave
  // sees only untaken names.
  std::shared_ptr<const Entry> entry = std::move(found->second);
  stored.erase(found);
  return entry;
}

std::vector<std::string> Reconciler::Leave(bool collectGone) {
  Open folder = std::move(open_.back());
  open_.pop_back();
  std::vector<std::string> gone;
  if (!collectGone || !folder.wanted) return gone;
  for (const auto& [name, entry] : folder.stored) {
    if (entry && entry->missingSince != 0) continue;  // gone before
    gone.push_back(name);
    goneFiles_.emplace_back(folder.key, name);
  }
  return gone;
}

std::vector<Reconciler::Vanished> Reconciler::VanishedUnder(
    const std::string& rootKey,
    const std::function<bool(std::string_view relativeKey)>& wanted) {
  std::vector<Vanished> vanished;
  for (const std::string& key : catalog_.FoldersUnder(rootKey)) {
    // Folders the walk entered were settled by Leave.
    if (visited_.count(key) > 0) continue;
    // A folder counts as under an unlisted one when its key begins with that folder's key.
    const bool underUnlisted =
        std::any_of(unlisted_.begin(), unlisted_.end(),
                    [&](const std::string& u) { return key.starts_with(u); });
    if (underUnlisted ||
        !wanted(std::string_view(key).substr(rootKey.size()))) {
      continue;
    }
    Vanished folder;
    folder.key = key;
    for (const auto& [name, entry] : catalog_.LoadFolder(key)) {
      if (entry && entry->missingSince != 0) continue;  // gone before
      folder.names.push_back(name);
      goneFiles_.emplace_back(key, name);
    }
    // A folder whose files were all gone before, or that holds none, is left out of the result.
    if (!folder.names.empty()) vanished.push_back(std::move(folder));
  }
  return vanished;
}

void Reconciler::MarkGone(std::int64_t now) {
  for (const auto& [folder, name] : goneFiles_) {
    catalog_.MarkMissing(folder, name, now);
  }
  // Clearing afterwards keeps a later MarkGone from marking the same files again.
  ForgetGone();
}

void Reconciler::ForgetGone() { goneFiles_.clear(); }

}  // namespace brevolt::catalog
