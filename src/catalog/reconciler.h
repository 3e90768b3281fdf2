// What the catalog says of one walk, folder by folder: the stored entry of
// each file the walk hands over, the files of a folder the walk left that it
// never met, and the folders under the walked root it never came to. The
// scan tells it where the walk is and reports what it answers; the catalog's
// own state stays here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalog/catalog.h"

namespace brevolt::catalog {

class Reconciler {
 public:
  explicit Reconciler(Catalog& catalog) : catalog_(catalog) {}

  // A folder that could not be listed: what the catalog holds under it is
  // not taken as gone.
  void NotListed(const std::string& key) { unlisted_.insert(key); }

  // The walk enters the folder whose catalog key is `key`. With `wanted`
  // (this scan inspects its files) what the catalog holds of it is loaded.
  void Enter(const std::string& key, bool wanted);
  // The stored entry of the file `name` in the innermost folder, handed
  // over once; null when the catalog holds none.
  std::shared_ptr<const Entry> Take(const std::string& name);
  // The walk leaves the innermost folder. With `collectGone` (the folder
  // was listed to the end and gone files are wanted), returns the names the
  // catalog held there as present that were never taken; they are marked
  // gone only by MarkGone.
  std::vector<std::string> Leave(bool collectGone);

  // A folder the catalog holds under the walked root that the walk never
  // came to, with the names of the files it held.
  struct Vanished {
    std::string key;
    std::vector<std::string> names;
  };
  // The folders held under `rootKey` that the walk did not come to, less
  // those under a folder that could not be listed and those whose key
  // relative to the root `wanted` refuses, with the files held there as
  // present; these are marked gone only by MarkGone.
  std::vector<Vanished> VanishedUnder(
      const std::string& rootKey,
      const std::function<bool(std::string_view relativeKey)>& wanted);

  // Marks in the catalog, as gone since `now`, what Leave and VanishedUnder
  // returned since the last MarkGone or ForgetGone: the scan found those
  // files gone. Their rows are kept.
  void MarkGone(std::int64_t now);
  // Forgets them instead: the catalog's rows stay as they were.
  void ForgetGone();

 private:
  struct Open {
    std::string key;
    bool wanted = false;
    // What the catalog holds of it, less the files taken so far.
    Catalog::Folder stored;
  };

  Catalog& catalog_;
  std::vector<Open> open_;
  std::unordered_set<std::string> visited_;
  std::set<std::string> unlisted_;
  // Gone, and not yet marked: files by folder key and name.
  std::vector<std::pair<std::string, std::string>> goneFiles_;
};

}  // namespace brevolt::catalog
