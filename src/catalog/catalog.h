// The scan catalog of brevolt-scan --catalog: one row per file inspected,
// kept in an SQLite database between scans, so that a later scan need not
// open a file that has not changed. Rows are keyed by the folder's physical
// path (absolute, links resolved, its bytes, ending in a separator) and the
// file's name.
//
// A catalog belongs to one scan at a time: opening it takes it for the
// whole scan, and a second scan is refused; readers can query it meanwhile.
// Rows are written on a thread of their own, in batches, each batch one
// transaction, so a scan that is stopped keeps what it checked. A row that
// does not read back as written (a damaged page, a value out of range) is
// never used: its file is read again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "brevolt/verdict.h"
#include "platform/file_stat.h"

namespace brevolt::catalog {

// Why a catalog cannot be used: not an SQLite database, from a newer
// brevolt-scan, read-only, in use by another scan, or not built in.
class CatalogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a catalog holds of one file: how it stood when last inspected, the
// verdict then, and when it was first seen, last found changed and last
// inspected (Unix seconds).
struct Entry {
  platform::FileStat stat;
  Verdict verdict;
  std::int64_t firstSeen = 0;
  std::int64_t lastChanged = 0;
  std::int64_t lastInspected = 0;
};

// A file's passage through a scan with a catalog: how it stood when it was
// inspected (empty when it could not be examined), whether its verdict is
// the catalog's rather than a new reading, what the catalog held of it
// before, the key of its folder, and whether it turned from passing to
// failing.
struct Visit {
  std::optional<platform::FileStat> stat;
  bool cached = false;
  std::shared_ptr<const Entry> previous;
  std::shared_ptr<const std::string> folderKey;
  bool newlyDamaged = false;
};

// Whether an entry's verdict can stand for the file as it is now: the file
// is unchanged (size, modification time, identity and change time), the
// verdict was a reading (not an error), and it holds the findings when
// `deep` asks for them.
bool EntryHolds(const Entry& entry, const platform::FileStat& now, bool deep);

// The schema this build writes. Older catalogs are migrated when opened;
// newer ones are refused.
inline constexpr int kCatalogSchema = 3;

class Catalog {
 public:
  // The stored files of one folder by name; null for a row that did not
  // read back intact.
  using Folder = std::unordered_map<std::string, std::shared_ptr<const Entry>>;

  virtual ~Catalog() = default;

  // Opens the catalog at `file`, creating it when there is none, and takes
  // it for this scan. Raises CatalogError.
  static std::unique_ptr<Catalog> Open(const std::filesystem::path& file);

  // What the catalog holds of one folder, and of one file.
  virtual Folder LoadFolder(const std::string& folder) = 0;
  virtual std::shared_ptr<const Entry> LoadFile(const std::string& folder,
                                                const std::string& name) = 0;
  // The folders held strictly under `folder`.
  virtual std::vector<std::string> FoldersUnder(const std::string& folder) = 0;

  // Queues a row for a file just inspected, standing as `stat` says, seen
  // first at `firstSeen` and found changed at `lastChanged`, inspected at
  // `now` (Unix seconds). Waits while too many rows are queued.
  virtual void Store(const std::string& folder, const std::string& name,
                     const Verdict& verdict, const platform::FileStat& stat,
                     std::int64_t firstSeen, std::int64_t lastChanged,
                     std::int64_t now) = 0;
  // Queues the removal of a file, or of a folder with all its files.
  virtual void Drop(const std::string& folder, const std::string& name) = 0;
  virtual void DropFolder(const std::string& folder) = 0;

  // Writes every queued row. Called once, at the end of the scan.
  virtual void Close() = 0;

  // The first failure met after opening (a damaged page, a full disk),
  // empty while there is none; after one, nothing more is written.
  virtual std::string Trouble() = 0;
  // Rows that did not read back intact, whose files were read again.
  virtual std::uint64_t DamagedRows() = 0;
};

}  // namespace brevolt::catalog
