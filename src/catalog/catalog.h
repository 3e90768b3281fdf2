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
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
// verdict then, and when it was first seen, last found changed, last
// inspected and found gone (Unix seconds; 0 while it is there).
struct Entry {
  platform::FileStat stat;
  Verdict verdict;
  std::int64_t firstSeen = 0;
  std::int64_t lastChanged = 0;
  std::int64_t lastInspected = 0;
  std::int64_t missingSince = 0;
};

// A change in a file's state, kept in the catalog's history with the row it
// explains. A reading that changes nothing leaves none.
enum class Event {
  kNone,
  kFirstSeen,         // stored for the first time
  kVerified,          // read again, unchanged, the same verdict
  kChanged,           // its size, times or identity changed, or its verdict
  kBecameDamaged,     // it passed and fails now
  kRecovered,         // it failed and passes now
  kBecameUnreadable,  // it could be read and cannot now
  kWentMissing,       // gone from a folder the scan listed
  kCameBack,          // there again after it went missing
  kAudioChanged,      // its audio changed, its size and time of writing not
};

// The event's name in the catalog: "first-seen", "verified", ...
std::string_view EventName(Event event);

// Whether the audio read now differs from the audio read before while the
// file's size and modification time say nothing changed: bit rot, or a
// rewrite that set the time back.
bool AudioChangedUnseen(const Entry& previous, const Verdict& now,
                        const platform::FileStat& stat);

// What the catalog keeps of a new reading when it is not the reading
// itself (empty when it is): after audio changed unseen, the audio's
// checksum as it was, so that the change is reported until the file is
// restored or rewritten; after a reading without the audio of a file that
// has not changed, the checksum and the audio's findings stored before, so
// that a later --audio still has them to compare.
std::optional<Verdict> VerdictToStore(const Entry* previous, const Verdict& now,
                                      const platform::FileStat& stat);

// Which event a new reading of a file makes: `previous` is what the catalog
// held (null for a new file), `failedBefore` and `failsNow` whether the
// verdicts fail the scan. A reading of a file that could not be read and
// still cannot makes none.
Event EventOf(const Entry* previous, const Verdict& now,
              const platform::FileStat& stat, bool failedBefore, bool failsNow);

// What a catalog keeps of one run of brevolt-scan: when it started, where,
// by which version and with which arguments; then, when it ended, what it
// counted and its exit status.
struct ScanStart {
  std::int64_t started = 0;
  std::string host;
  std::string version;
  std::vector<std::string> arguments;
};
struct ScanEnd {
  std::int64_t ended = 0;
  std::uint64_t files = 0;
  std::uint64_t damaged = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t cached = 0;
  std::uint64_t newlyDamaged = 0;
  std::uint64_t missing = 0;
  int exitStatus = 0;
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
// `deep` asks for them, and the audio's checksum when `audio` does.
bool EntryHolds(const Entry& entry, const platform::FileStat& now, bool deep,
                bool audio = false);

// The schema this build writes. Older catalogs are migrated when opened;
// newer ones are refused.
inline constexpr int kCatalogSchema = 4;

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

  // Records the start of this scan; events stored later belong to it.
  virtual void BeginScan(const ScanStart& start) = 0;

  // Queues a row for a file just inspected, standing as `stat` says, seen
  // first at `firstSeen` and found changed at `lastChanged`, inspected at
  // `inspected` (Unix seconds), with the event it makes, written in the
  // same transaction. Waits while too many rows are queued.
  virtual void Store(const std::string& folder, const std::string& name,
                     const Verdict& verdict, const platform::FileStat& stat,
                     std::int64_t firstSeen, std::int64_t lastChanged,
                     std::int64_t inspected, Event event) = 0;
  // Queues the note that a file is gone since `now`: its row is kept, with
  // the time, and a went-missing event.
  virtual void MarkMissing(const std::string& folder, const std::string& name,
                           std::int64_t now) = 0;

  // Writes every queued row. Called once, at the end of the scan.
  virtual void Close() = 0;
  // Records the end of this scan, after Close.
  virtual void EndScan(const ScanEnd& end) = 0;

  // Upkeep, for brevolt-catalog, on a catalog no scan writes; each raises
  // CatalogError when it cannot be done, and changes nothing then.

  // What Merge took from another catalog.
  struct MergeCounts {
    std::uint64_t files = 0;   // rows added, or newer than the ones held
    std::uint64_t events = 0;  // events not held before
    std::uint64_t scans = 0;   // runs not held before
  };
  // Takes in the catalog at `other` (opened as a scan would: taken while
  // it is read, migrated when older): its folders, its runs and events that
  // are not held yet, and each file's row where it was read later than the
  // row held. Merging the same catalog again adds nothing.
  virtual MergeCounts Merge(const std::filesystem::path& other) = 0;
  // Deletes the rows of files found gone before `before` (Unix seconds),
  // with their events; returns how many files.
  virtual std::uint64_t PruneMissingBefore(std::int64_t before) = 0;

  // One value of an exported row; bytes (a path, a name) as stored.
  struct Field {
    enum class Kind { kNull, kInteger, kText, kJson } kind = Kind::kNull;
    std::int64_t integer = 0;
    std::string text;
  };
  enum class Table { kFiles, kEvents, kScans };
  // The column names of `table`, then each of its rows in order, as the
  // views catalog and history and the table scans give them.
  virtual void Export(
      Table table,
      const std::function<void(const std::vector<std::string>& columns)>&
          header,
      const std::function<void(const std::vector<Field>& row)>& row) = 0;

  // The first failure met after opening (a damaged page, a full disk),
  // empty while there is none; after one, nothing more is written.
  virtual std::string Trouble() = 0;
  // Rows that did not read back intact, whose files were read again.
  virtual std::uint64_t DamagedRows() = 0;
};

}  // namespace brevolt::catalog
