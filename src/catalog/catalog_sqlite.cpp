// The scan catalog in SQLite, through its C API.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <type_traits>

#include "catalog/catalog.h"
#include "catalog/sqlite_statement.h"
#include "cli/duration.h"
#include "cli/findings_json.h"
#include "core/fnv1a.h"
#include "platform/file_lock.h"
#include "platform/paths.h"

namespace brevolt::catalog {
namespace {

// PRAGMA application_id of a brevolt-scan catalog: "BRVT".
constexpr std::int32_t kApplicationId = 0x42525654;
// How long a write waits for a reader's transaction before it gives up.
constexpr int kBusyWaitMs = 5000;

// Step i takes a catalog from schema i to schema i + 1. A later schema adds
// its step here; a catalog is migrated step by step in one transaction.
constexpr const char* kMigrations[] = {
    // 1: folders, files, and a view with whole paths for people who query.
    R"sql(
CREATE TABLE folders(
  id INTEGER PRIMARY KEY,
  path BLOB NOT NULL UNIQUE  -- absolute, its bytes as on disk, ending in a separator
);
CREATE TABLE files(
  folder INTEGER NOT NULL REFERENCES folders(id),
  name BLOB NOT NULL,           -- bytes as on disk
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,    -- nanoseconds since 1970, UTC
  volume INTEGER NOT NULL,      -- device (POSIX) or volume serial (Windows)
  file_index INTEGER NOT NULL,  -- inode (POSIX) or file index (Windows)
  status TEXT NOT NULL,         -- ok, damaged or error
  code INTEGER,
  position INTEGER,
  reason TEXT,
  format TEXT,
  channels INTEGER,
  sample_rate INTEGER,
  bits INTEGER,
  data_position INTEGER,
  data_size INTEGER,
  findings TEXT,                -- the jsonl findings array; NULL without --deep
  first_seen INTEGER NOT NULL,  -- Unix seconds
  last_inspected INTEGER NOT NULL,
  last_changed INTEGER NOT NULL,
  row_check INTEGER NOT NULL,   -- FNV-1a of the row, so damage is noticed
  PRIMARY KEY(folder, name)
) WITHOUT ROWID;
CREATE VIEW catalog AS
  SELECT CAST(folders.path || files.name AS TEXT) AS path, files.*
  FROM files JOIN folders ON folders.id = files.folder;
)sql",
    // 2: the change time (ctime), which moves when a file is rewritten with
    // its modification time set back, or its permissions change; 0 in rows
    // stored before, where it is not compared.
    R"sql(
ALTER TABLE files ADD COLUMN ctime_ns INTEGER NOT NULL DEFAULT 0;
)sql",
    // 3: history. Each run of brevolt-scan, and each change in a file's
    // state with the run that saw it; a file gone from a listed folder
    // keeps its row, with the time it was found gone. The view names each
    // column, folder and name as text, so that plain SQL matches names (the
    // tables keep their bytes); a column added to files later is added to
    // the view by a step that makes it anew.
    R"sql(
ALTER TABLE files ADD COLUMN missing_since INTEGER;
CREATE TABLE scans(
  id INTEGER PRIMARY KEY,
  started INTEGER NOT NULL,  -- Unix seconds
  ended INTEGER,             -- NULL while it runs, or when it was killed
  host TEXT NOT NULL,
  version TEXT NOT NULL,
  arguments TEXT NOT NULL,   -- JSON array of its command-line arguments
  files INTEGER,
  damaged INTEGER,
  unreadable INTEGER,
  cached INTEGER,
  newly_damaged INTEGER,
  missing INTEGER,
  exit_status INTEGER
);
CREATE TABLE events(
  folder INTEGER NOT NULL REFERENCES folders(id),
  name BLOB NOT NULL,
  scan INTEGER NOT NULL REFERENCES scans(id),
  time INTEGER NOT NULL,     -- Unix seconds
  event TEXT NOT NULL,       -- first-seen, verified, changed, ...
  status TEXT,               -- the file's status after it; NULL when gone
  reason TEXT,               -- the verdict's reason, unless it passed
  PRIMARY KEY(folder, name, scan)
) WITHOUT ROWID;
DROP VIEW catalog;
CREATE VIEW catalog AS
  SELECT CAST(folders.path || files.name AS TEXT) AS path,
         CAST(folders.path AS TEXT) AS folder, CAST(files.name AS TEXT) AS name,
         size, mtime_ns, ctime_ns, volume, file_index, status, code, position,
         reason, format, channels, sample_rate, bits, data_position,
         data_size, findings, first_seen, last_inspected, last_changed,
         missing_since
  FROM files JOIN folders ON folders.id = files.folder;
CREATE VIEW history AS
  SELECT events.time, CAST(folders.path || events.name AS TEXT) AS path,
         events.event, events.status, events.reason, events.scan
  FROM events JOIN folders ON folders.id = events.folder;
)sql",
    // 4: what reading the whole audio vouches for (brevolt-scan --audio):
    // its checksum, how many bytes it covers, and the MD5 check; NULL for
    // files whose audio was never read through.
    R"sql(
ALTER TABLE files ADD COLUMN audio_xxh3 TEXT;  -- XXH3-128 of the data chunk's bytes
ALTER TABLE files ADD COLUMN audio_bytes INTEGER;
ALTER TABLE files ADD COLUMN md5 TEXT;         -- absent, verified or mismatch
DROP VIEW catalog;
CREATE VIEW catalog AS
  SELECT CAST(folders.path || files.name AS TEXT) AS path,
         CAST(folders.path AS TEXT) AS folder, CAST(files.name AS TEXT) AS name,
         size, mtime_ns, ctime_ns, volume, file_index, status, code, position,
         reason, format, channels, sample_rate, bits, data_position,
         data_size, findings, first_seen, last_inspected, last_changed,
         missing_since, audio_xxh3, audio_bytes, md5
  FROM files JOIN folders ON folders.id = files.folder;
)sql",
};
static_assert(std::size(kMigrations) == kCatalogSchema);

// Rows queued before the writer is woken, and at most: a batch is one
// transaction; the bound keeps memory flat when the disk is slow.
constexpr std::size_t kBatch = 2'000;
constexpr std::size_t kMaxQueued = 8 * kBatch;
// A batch is written at least this often, so a stopped scan loses little.
constexpr std::chrono::milliseconds kBatchAge{500};

// The row as stored: one field a column of kFileColumns, and its check.
struct Row {
  std::string name;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::string status;
  std::int64_t code = 0;
  std::int64_t position = 0;
  std::string reason;
  std::string format;
  std::int64_t channels = 0;
  std::int64_t sampleRate = 0;
  std::int64_t bits = 0;
  std::int64_t dataPosition = 0;
  std::int64_t dataSize = 0;
  std::optional<std::string> findings;
  std::int64_t firstSeen = 0;
  std::int64_t lastInspected = 0;
  std::int64_t lastChanged = 0;
  std::int64_t changedNs = 0;
  std::string audioXxh3;  // empty: the audio was not read through
  std::int64_t audioBytes = 0;
  std::string md5;
  std::int64_t check = 0;

  [[nodiscard]] platform::FileStat Stat() const {
    return {size, modifiedNs, volume, index, changedNs};
  }
  void SetStat(const platform::FileStat& stat) {
    size = stat.size;
    modifiedNs = stat.modifiedNs;
    volume = stat.volume;
    index = stat.index;
    changedNs = stat.changedNs;
  }
};

// The row check: FNV-1a, 64 bits, over the folder and every stored value
// of a row, each column as kFileColumns adds it.
class RowHash {
 public:
  RowHash& Add(std::string_view text) {
    fnv_.AddBytes(text).AddU64(text.size());
    return *this;
  }
  RowHash& Add(std::int64_t value) {
    fnv_.AddU64(static_cast<std::uint64_t>(value));
    return *this;
  }
  RowHash& Add(std::uint64_t value) {
    fnv_.AddU64(value);
    return *this;
  }
  RowHash& AddOptional(const std::optional<std::string>& text) {
    fnv_.AddU64(text.has_value() ? 1 : 0);
    if (text) Add(*text);
    return *this;
  }
  [[nodiscard]] std::int64_t Value() const {
    return static_cast<std::int64_t>(fnv_.Value());
  }

 private:
  Fnv1a fnv_;
};

// The stored columns of a file row, described once: the SQL name, and how
// the Row's field is bound, read back and added to the row check. The
// statements' column lists and positions follow from this table; the
// folder comes first (?1) and the row check last. A new column adds its
// line here, its field to Row, and a migration.
struct Column {
  const char* name;
  void (*bind)(const Statement& statement, int at, const Row& row);
  void (*read)(sqlite3_stmt* statement, int at, Row& row);
  void (*hash)(RowHash& hash, const Row& row);
};

// A column of Row::*field, an integer (stored as SQLite's 64-bit integer).
template <auto field>
constexpr Column IntColumn(const char* name) {
  return {name,
          [](const Statement& s, int at, const Row& r) {
            s.Int(at, static_cast<std::int64_t>(r.*field));
          },
          [](sqlite3_stmt* q, int at, Row& r) {
            r.*field = static_cast<std::remove_reference_t<decltype(r.*field)>>(
                sqlite3_column_int64(q, at));
          },
          [](RowHash& h, const Row& r) { h.Add(r.*field); }};
}

// A text column that is NULL when empty.
template <auto field>
constexpr Column TextColumn(const char* name) {
  return {
      name,
      [](const Statement& s, int at, const Row& r) {
        if (!(r.*field).empty()) s.Text(at, r.*field);
      },
      [](sqlite3_stmt* q, int at, Row& r) { r.*field = ColumnBytes(q, at); },
      [](RowHash& h, const Row& r) { h.Add(r.*field); }};
}

// A column that holds a value only where the audio was read through: NULL,
// and left out of the row check, where it was not.
template <auto field>
constexpr Column AudioColumn(const char* name) {
  return {
      name,
      [](const Statement& s, int at, const Row& r) {
        if (r.audioXxh3.empty()) return;
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(r.*field)>,
                                     std::string>) {
          s.Text(at, r.*field);
        } else {
          s.Int(at, r.*field);
        }
      },
      [](sqlite3_stmt* q, int at, Row& r) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(r.*field)>,
                                     std::string>) {
          r.*field = ColumnBytes(q, at);
        } else {
          r.*field = sqlite3_column_int64(q, at);
        }
      },
      [](RowHash& h, const Row& r) {
        if (!r.audioXxh3.empty()) h.Add(r.*field);
      }};
}

constexpr Column kFileColumns[] = {
    {"name",
     [](const Statement& s, int at, const Row& r) { s.Blob(at, r.name); },
     [](sqlite3_stmt* q, int at, Row& r) { r.name = ColumnBytes(q, at); },
     [](RowHash& h, const Row& r) { h.Add(r.name); }},
    IntColumn<&Row::size>("size"),
    IntColumn<&Row::modifiedNs>("mtime_ns"),
    IntColumn<&Row::volume>("volume"),
    IntColumn<&Row::index>("file_index"),
    {"status",
     [](const Statement& s, int at, const Row& r) { s.Text(at, r.status); },
     [](sqlite3_stmt* q, int at, Row& r) { r.status = ColumnBytes(q, at); },
     [](RowHash& h, const Row& r) { h.Add(r.status); }},
    IntColumn<&Row::code>("code"),
    IntColumn<&Row::position>("position"),
    TextColumn<&Row::reason>("reason"),
    TextColumn<&Row::format>("format"),
    IntColumn<&Row::channels>("channels"),
    IntColumn<&Row::sampleRate>("sample_rate"),
    IntColumn<&Row::bits>("bits"),
    IntColumn<&Row::dataPosition>("data_position"),
    IntColumn<&Row::dataSize>("data_size"),
    {"findings",
     [](const Statement& s, int at, const Row& r) {
       if (r.findings) s.Text(at, *r.findings);
     },
     [](sqlite3_stmt* q, int at, Row& r) {
       if (sqlite3_column_type(q, at) != SQLITE_NULL) {
         r.findings = ColumnBytes(q, at);
       }
     },
     [](RowHash& h, const Row& r) { h.AddOptional(r.findings); }},
    IntColumn<&Row::firstSeen>("first_seen"),
    IntColumn<&Row::lastInspected>("last_inspected"),
    IntColumn<&Row::lastChanged>("last_changed"),
    // Rows stored before the column existed were checked without it.
    {"ctime_ns",
     [](const Statement& s, int at, const Row& r) { s.Int(at, r.changedNs); },
     [](sqlite3_stmt* q, int at, Row& r) {
       r.changedNs = sqlite3_column_int64(q, at);
     },
     [](RowHash& h, const Row& r) {
       if (r.changedNs != 0) h.Add(r.changedNs);
     }},
    // Rows of files whose audio was never read through hold none of these
    // three, and are checked without them.
    AudioColumn<&Row::audioXxh3>("audio_xxh3"),
    AudioColumn<&Row::audioBytes>("audio_bytes"),
    AudioColumn<&Row::md5>("md5"),
};
constexpr int kStoredColumns = static_cast<int>(std::size(kFileColumns));

std::int64_t RowCheck(const std::string& folder, const Row& row) {
  RowHash hash;
  hash.Add(folder);
  for (const Column& column : kFileColumns) column.hash(hash, row);
  return hash.Value();
}

// "name, size, ..., row_check", for the statements.
std::string ColumnList() {
  std::string list;
  for (const Column& column : kFileColumns) {
    list += std::string(column.name) + ", ";
  }
  return list + "row_check";
}

// The placeholders of a row after the folder: "?2, ?3, ..., ?N".
std::string RowPlaceholders() {
  std::string list;
  for (int at = 2; at <= kStoredColumns + 2; ++at) {
    list += (at > 2 ? ", ?" : "?") + std::to_string(at);
  }
  return list;
}

// The findings of the jsonl array, or empty when the text is not one that
// cli::FindingsJson wrote.
std::optional<std::vector<Finding>> ParseFindings(const std::string& text) {
  const nlohmann::json array = nlohmann::json::parse(text, nullptr, false);
  if (!array.is_array()) return std::nullopt;
  std::vector<Finding> findings;
  for (const nlohmann::json& item : array) {
    if (!item.is_object()) return std::nullopt;
    const auto id = item.find("id");
    const auto offset = item.find("offset");
    const auto message = item.find("message");
    const auto recoverable = item.find("recoverable");
    if (id == item.end() || !id->is_string() || offset == item.end() ||
        !offset->is_number_integer() || message == item.end() ||
        !message->is_string() || recoverable == item.end() ||
        !recoverable->is_boolean()) {
      return std::nullopt;
    }
    const std::optional<FindingId> kind =
        FindingIdNamed(id->get<std::string>());
    if (!kind) return std::nullopt;
    Finding f;
    f.id = *kind;
    f.severity = KindOf(*kind).severity;
    f.offset = offset->get<std::int64_t>();
    f.message = message->get<std::string>();
    f.recoverable = recoverable->get<bool>();
    const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
      const auto at = item.find(key);
      if (at == item.end() || !at->is_number_integer()) return std::nullopt;
      return at->get<std::int64_t>();
    };
    const auto number = [&](const char* key) -> std::optional<double> {
      const auto at = item.find(key);
      if (at == item.end() || !at->is_number()) return std::nullopt;
      return at->get<double>();
    };
    if (const auto count = integer("count")) {
      f.count = static_cast<std::uint64_t>(*count);
    }
    f.missingBytes = integer("missing_bytes");
    f.missingFrames = integer("missing_frames");
    f.missingSeconds = number("missing_seconds");
    f.presentPercent = number("present_percent");
    f.bytes = integer("bytes");
    f.seconds = number("seconds");
    f.at = number("time");
    if (const auto format = item.find("format");
        format != item.end() && format->is_string()) {
      f.format = format->get<std::string>();
    }
    findings.push_back(std::move(f));
  }
  return findings;
}

class SqliteCatalog final : public Catalog {
 public:
  explicit SqliteCatalog(const std::filesystem::path& file);
  SqliteCatalog(const SqliteCatalog&) = delete;
  SqliteCatalog& operator=(const SqliteCatalog&) = delete;
  ~SqliteCatalog() override {
    Close();
    // Statements first: the connection closes only once they are gone.
    statements_ = {};
    sqlite3_close(db_);
  }

  Folder LoadFolder(const std::string& folder) override;
  std::shared_ptr<const Entry> LoadFile(const std::string& folder,
                                        const std::string& name) override;
  std::vector<std::string> FoldersUnder(const std::string& folder) override;
  void BeginScan(const ScanStart& start) override;
  void Store(const std::string& folder, const std::string& name,
             const Verdict& verdict, const platform::FileStat& stat,
             std::int64_t firstSeen, std::int64_t lastChanged,
             std::int64_t inspected, Event event) override;
  void MarkMissing(const std::string& folder, const std::string& name,
                   std::int64_t now) override;
  void Close() override;
  void EndScan(const ScanEnd& end) override;
  MergeCounts Merge(const std::filesystem::path& other) override;
  std::uint64_t PruneMissingBefore(std::int64_t before) override;
  void Export(
      Table table,
      const std::function<void(const std::vector<std::string>&)>& header,
      const std::function<void(const std::vector<Field>&)>& row) override;
  std::string Trouble() override {
    const std::lock_guard lock(dbMutex_);
    return trouble_;
  }
  std::uint64_t DamagedRows() override {
    const std::lock_guard lock(dbMutex_);
    return damagedRows_;
  }

 private:
  // One queued change: a row to store, or a file found gone; either with
  // the event it makes, at `time`.
  struct Change {
    enum class Kind { kStore, kMarkMissing } kind = Kind::kStore;
    std::string folder;
    Row row;
    Event event = Event::kNone;
    std::int64_t time = 0;
  };

  struct Statements {
    Statement folderId;
    Statement addFolder;
    Statement folderFiles;
    Statement oneFile;
    Statement foldersUnder;
    Statement store;
    Statement markMissing;
    Statement addEvent;
  };

  void TakeLock(const std::filesystem::path& file);
  void OpenDatabase();
  void Exec(const char* sql);
  // Raises the CatalogError that tells what an SQLite result means here.
  [[noreturn]] void Refuse(int result, const std::string& why);
  // Runs a statement to its end; false (and trouble noted) on failure.
  bool StepToEnd(const Statement& statement);
  void NoteTrouble(const char* what);
  std::optional<std::int64_t> FolderId(const std::string& folder);
  std::shared_ptr<const Entry> Decode(const std::string& folder,
                                      sqlite3_stmt* stmt);
  void Queue(Change change);
  void Write();
  void Apply(Change& change);
  // Stores a batch of changes in one transaction.
  void WriteBatch(std::deque<Change>& batch);

  std::string name_;  // the catalog's file, for messages
  // Released after the database is closed: on POSIX, closing the lock's
  // descriptor earlier would drop SQLite's own locks on the file.
  std::unique_ptr<platform::FileLock> lock_;
  bool created_ = false;  // the file was made by this open
  sqlite3* db_ = nullptr;
  std::int64_t scanId_ = 0;  // this scan's row in scans; 0 before BeginScan
  Statements statements_;
  std::mutex dbMutex_;  // guards db_, statements_, trouble_, damagedRows_
  std::string trouble_;
  std::uint64_t damagedRows_ = 0;
  // The last folder the writer looked up.
  std::string writerFolder_;
  std::int64_t writerFolderId_ = 0;

  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::condition_variable drained_;
  std::deque<Change> queue_;
  bool closing_ = false;
  bool closed_ = false;
  std::thread writer_;
};

// SQLite takes file names in UTF-8 on every system; Windows' narrow text
// is the ANSI code page, which cannot spell every name.
SqliteCatalog::SqliteCatalog(const std::filesystem::path& file)
    : name_(platform::NativeToUtf8(file.native())) {
  TakeLock(file);
  try {
    OpenDatabase();
  } catch (const CatalogError&) {
    sqlite3_close(db_);
    db_ = nullptr;
    // A file this attempt made holds nothing; it is not left behind.
    if (created_) {
      std::error_code ignored;
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path made = file;
        made += suffix;
        std::filesystem::remove(made, ignored);
      }
    }
    throw;
  }
  statements_.folderId =
      Statement(db_, "SELECT id FROM folders WHERE path = ?1");
  statements_.addFolder =
      Statement(db_, "INSERT INTO folders(path) VALUES(?1) RETURNING id");
  const std::string columns = ColumnList();
  // The stored columns, then the time a file was found gone, which is not
  // part of the row's check: it changes nothing a verdict rests on.
  const std::string selected = columns + ", missing_since";
  statements_.folderFiles = Statement(
      db_, ("SELECT " + selected + " FROM files WHERE folder = ?1").c_str());
  statements_.oneFile = Statement(
      db_,
      ("SELECT " + selected + " FROM files WHERE folder = ?1 AND name = ?2")
          .c_str());
  statements_.foldersUnder =
      Statement(db_, "SELECT path FROM folders WHERE path > ?1 AND path < ?2");
  statements_.store =
      Statement(db_, ("INSERT OR REPLACE INTO files(folder, " + columns +
                      ") VALUES(?1, " + RowPlaceholders() + ")")
                         .c_str());
  statements_.markMissing = Statement(
      db_,
      "UPDATE files SET missing_since = ?3 WHERE folder = ?1 AND name = ?2 "
      "AND missing_since IS NULL");
  statements_.addEvent = Statement(
      db_,
      "INSERT OR REPLACE INTO events(scan, time, folder, name, event, "
      "status, reason) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  writer_ = std::thread([this] { Write(); });
}

// One scan at a time writes a catalog: a lock of its own on the file, held
// until the catalog is closed, keeps a second scan out while readers (the
// sqlite3 shell, a report job) go on querying it.
void SqliteCatalog::TakeLock(const std::filesystem::path& file) {
  platform::FileLockAttempt attempt = platform::TryLockFile(file);
  using Outcome = platform::FileLockAttempt::Outcome;
  switch (attempt.outcome) {
    case Outcome::kTaken:
      lock_ = std::move(attempt.lock);
      created_ = attempt.created;
      return;
    case Outcome::kHeldElsewhere:
      throw CatalogError(name_ + " is in use by another scan");
    case Outcome::kCannotWrite:
      throw CatalogError(name_ +
                         " is read-only: a catalog is written as it goes");
    case Outcome::kFailed:
      break;
  }
  throw CatalogError("cannot open " + name_ + ": " + attempt.why);
}

void SqliteCatalog::OpenDatabase() {
  const std::string& name = name_;
  const int opened = sqlite3_open_v2(
      name.c_str(), &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  if (opened != SQLITE_OK) {
    const std::string why =
        db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
    throw CatalogError("cannot open " + name + ": " + why);
  }
  if (sqlite3_db_readonly(db_, "main") == 1) {
    throw CatalogError(name + " is read-only: a catalog is written as it goes");
  }
  sqlite3_extended_result_codes(db_, 1);
  // A reader's transaction can hold the database for a moment (while it is
  // turned to WAL, or during a checkpoint); it is waited for, not refused.
  sqlite3_busy_timeout(db_, kBusyWaitMs);
  Exec("BEGIN IMMEDIATE");
  // Prepared here rather than as a Statement, so that a file that is no
  // database is refused with its name.
  auto integer = [&](const char* sql) {
    sqlite3_stmt* query = nullptr;
    int result = sqlite3_prepare_v2(db_, sql, -1, &query, nullptr);
    if (result == SQLITE_OK) result = sqlite3_step(query);
    const std::int64_t value =
        result == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
    const std::string why = sqlite3_errmsg(db_);
    sqlite3_finalize(query);
    if (result != SQLITE_ROW) Refuse(result, why);
    return value;
  };
  const std::int64_t application = integer("PRAGMA application_id");
  const std::int64_t version = integer("PRAGMA user_version");
  const std::int64_t objects = integer("SELECT count(*) FROM sqlite_schema");
  if (application != kApplicationId && (application != 0 || objects != 0)) {
    throw CatalogError(name +
                       " is an SQLite database but not a brevolt-scan catalog");
  }
  if (version > kCatalogSchema) {
    throw CatalogError(name +
                       " was written by a newer brevolt-scan (catalog "
                       "schema " +
                       std::to_string(version) + "; this one knows up to " +
                       std::to_string(kCatalogSchema) + ")");
  }
  for (auto step = version; step < kCatalogSchema; ++step) {
    Exec(kMigrations[step]);
  }
  Exec(("PRAGMA user_version = " + std::to_string(kCatalogSchema)).c_str());
  Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
  Exec("COMMIT");
  // WAL lets readers query the catalog while the scan writes it.
  Exec("PRAGMA journal_mode = WAL");
  // In WAL mode NORMAL waits for the disk only when the log is copied
  // into the database: a stopped or killed scan keeps every committed
  // batch, and a power loss can cost the last batches but never leaves
  // the database damaged, which OFF could.
  Exec("PRAGMA synchronous = NORMAL");
  // Write once now, so that a catalog that cannot be written (a full disk,
  // a folder where the log cannot be made) is found out before anything is
  // scanned.
  Exec("BEGIN IMMEDIATE");
  Exec(("PRAGMA user_version = " + std::to_string(kCatalogSchema)).c_str());
  Exec("COMMIT");
}

void SqliteCatalog::Exec(const char* sql) {
  char* message = nullptr;
  const int result = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (result == SQLITE_OK) return;
  const std::string why = message != nullptr ? message : sqlite3_errstr(result);
  sqlite3_free(message);
  Refuse(result, why);
}

void SqliteCatalog::Refuse(int result, const std::string& why) {
  const std::string name = name_;
  switch (result & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw CatalogError(name +
                         " is busy: another program holds a transaction open "
                         "on it");
    case SQLITE_NOTADB:
      throw CatalogError(name + " is not an SQLite database");
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      throw CatalogError(name + " cannot be written: " + why);
    default:
      throw CatalogError(name + ": " + why);
  }
}

void SqliteCatalog::NoteTrouble(const char* what) {
  if (trouble_.empty()) {
    trouble_ = std::string(what) + ": " + sqlite3_errmsg(db_);
  }
}

bool SqliteCatalog::StepToEnd(const Statement& statement) {
  int result = SQLITE_ROW;
  while (result == SQLITE_ROW) result = sqlite3_step(*statement);
  statement.Reset();
  if (result != SQLITE_DONE) {
    NoteTrouble("cannot write the catalog");
    return false;
  }
  return true;
}

std::optional<std::int64_t> SqliteCatalog::FolderId(const std::string& folder) {
  const Statement& query = statements_.folderId;
  query.Blob(1, folder);
  std::optional<std::int64_t> id;
  const int result = sqlite3_step(*query);
  if (result == SQLITE_ROW) {
    id = sqlite3_column_int64(*query, 0);
  } else if (result != SQLITE_DONE) {
    NoteTrouble("cannot read the catalog");
  }
  query.Reset();
  return id;
}

std::shared_ptr<const Entry> SqliteCatalog::Decode(const std::string& folder,
                                                   sqlite3_stmt* stmt) {
  Row row;
  for (int at = 0; at < kStoredColumns; ++at) {
    kFileColumns[at].read(stmt, at, row);
  }
  row.check = sqlite3_column_int64(stmt, kStoredColumns);

  const std::optional<Status> status = StatusNamed(row.status);
  std::optional<std::vector<Finding>> findings;
  if (row.findings) findings = ParseFindings(*row.findings);
  if (row.check != RowCheck(folder, row) || !status ||
      (row.findings && !findings)) {
    ++damagedRows_;
    return nullptr;
  }
  auto stored = std::make_shared<Entry>();
  stored->stat = row.Stat();
  stored->firstSeen = row.firstSeen;
  stored->lastChanged = row.lastChanged;
  stored->lastInspected = row.lastInspected;
  stored->missingSince = sqlite3_column_int64(stmt, kStoredColumns + 1);
  Verdict& v = stored->verdict;
  v.status = *status;
  v.code = static_cast<int>(row.code);
  v.position = row.position;
  v.reason = std::move(row.reason);
  v.format = std::move(row.format);
  v.channels = static_cast<unsigned>(row.channels);
  v.sampleRate = static_cast<std::uint32_t>(row.sampleRate);
  v.bits = static_cast<unsigned>(row.bits);
  v.dataPosition = row.dataPosition;
  v.dataSize = row.dataSize;
  v.deep = findings.has_value();
  if (findings) v.findings = std::move(*findings);
  if (!row.audioXxh3.empty()) {
    v.audio = AudioDigest{row.audioBytes, std::move(row.audioXxh3),
                          Md5CheckNamed(row.md5).value_or(Md5Check::kAbsent)};
  }
  return stored;
}

Catalog::Folder SqliteCatalog::LoadFolder(const std::string& folder) {
  const std::lock_guard lock(dbMutex_);
  Folder files;
  const std::optional<std::int64_t> id = FolderId(folder);
  if (!id) return files;
  const Statement& query = statements_.folderFiles;
  query.Int(1, *id);
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(*query)) == SQLITE_ROW) {
    files.emplace(ColumnBytes(*query, 0), Decode(folder, *query));
  }
  if (result != SQLITE_DONE) NoteTrouble("cannot read the catalog");
  query.Reset();
  return files;
}

std::shared_ptr<const Entry> SqliteCatalog::LoadFile(const std::string& folder,
                                                     const std::string& name) {
  const std::lock_guard lock(dbMutex_);
  const std::optional<std::int64_t> id = FolderId(folder);
  if (!id) return nullptr;
  const Statement& query = statements_.oneFile;
  query.Int(1, *id);
  query.Blob(2, name);
  std::shared_ptr<const Entry> stored;
  const int result = sqlite3_step(*query);
  if (result == SQLITE_ROW) {
    stored = Decode(folder, *query);
  } else if (result != SQLITE_DONE) {
    NoteTrouble("cannot read the catalog");
  }
  query.Reset();
  return stored;
}

std::vector<std::string> SqliteCatalog::FoldersUnder(
    const std::string& folder) {
  const std::lock_guard lock(dbMutex_);
  std::vector<std::string> folders;
  if (folder.empty()) return folders;
  // Every path that begins with `folder` sorts between it and the same
  // bytes with the last one raised (a separator, never 0xFF).
  std::string end = folder;
  end.back() = static_cast<char>(end.back() + 1);
  const Statement& query = statements_.foldersUnder;
  query.Blob(1, folder);
  query.Blob(2, end);
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(*query)) == SQLITE_ROW) {
    folders.push_back(ColumnBytes(*query, 0));
  }
  if (result != SQLITE_DONE) NoteTrouble("cannot read the catalog");
  query.Reset();
  return folders;
}

void SqliteCatalog::BeginScan(const ScanStart& start) {
  const std::lock_guard lock(dbMutex_);
  Statement add(db_,
                "INSERT INTO scans(started, host, version, arguments) "
                "VALUES(?1, ?2, ?3, ?4) RETURNING id");
  add.Int(1, start.started);
  add.Text(2, start.host);
  add.Text(3, start.version);
  // Arguments that are not valid UTF-8 are kept with their bytes replaced.
  add.Text(4,
           nlohmann::json(start.arguments)
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (sqlite3_step(*add) == SQLITE_ROW) {
    scanId_ = sqlite3_column_int64(*add, 0);
  }
  StepToEnd(add);
}

void SqliteCatalog::EndScan(const ScanEnd& end) {
  const std::lock_guard lock(dbMutex_);
  if (scanId_ == 0 || !trouble_.empty()) return;
  Statement update(db_,
                   "UPDATE scans SET ended = ?2, files = ?3, damaged = ?4, "
                   "unreadable = ?5, cached = ?6, newly_damaged = ?7, "
                   "missing = ?8, exit_status = ?9 WHERE id = ?1");
  update.Int(1, scanId_);
  update.Int(2, end.ended);
  const std::uint64_t counts[] = {end.files,  end.damaged,      end.unreadable,
                                  end.cached, end.newlyDamaged, end.missing};
  int at = 3;
  for (const std::uint64_t count : counts) {
    update.Int(at++, static_cast<std::int64_t>(count));
  }
  update.Int(at, end.exitStatus);
  StepToEnd(update);
}

void SqliteCatalog::Store(const std::string& folder, const std::string& name,
                          const Verdict& result, const platform::FileStat& stat,
                          std::int64_t firstSeen, std::int64_t lastChanged,
                          std::int64_t inspected, Event event) {
  Change change;
  change.folder = folder;
  change.event = event;
  change.time = cli::UnixNow();
  Row& row = change.row;
  row.name = name;
  row.SetStat(stat);
  row.status = std::string(StatusName(result.status));
  row.code = result.code;
  row.position = result.position;
  row.reason = result.reason;
  row.format = result.format;
  row.channels = result.channels;
  row.sampleRate = result.sampleRate;
  row.bits = result.bits;
  row.dataPosition = result.dataPosition;
  row.dataSize = result.dataSize;
  if (result.deep) row.findings = cli::FindingsJson(result.findings);
  if (result.audio) {
    row.audioXxh3 = result.audio->xxh3;
    row.audioBytes = result.audio->bytes;
    row.md5 = std::string(Md5CheckName(result.audio->md5));
  }
  row.firstSeen = firstSeen;
  row.lastInspected = inspected;
  row.lastChanged = lastChanged;
  Queue(std::move(change));
}

void SqliteCatalog::MarkMissing(const std::string& folder,
                                const std::string& name, std::int64_t now) {
  Change change;
  change.kind = Change::Kind::kMarkMissing;
  change.folder = folder;
  change.row.name = name;
  change.event = Event::kWentMissing;
  change.time = now;
  Queue(std::move(change));
}

void SqliteCatalog::Queue(Change change) {
  std::unique_lock lock(queueMutex_);
  drained_.wait(lock, [this] { return queue_.size() < kMaxQueued || closed_; });
  if (closed_) return;
  queue_.push_back(std::move(change));
  if (queue_.size() == kBatch) queued_.notify_one();
}

void SqliteCatalog::Apply(Change& change) {
  const Statements& s = statements_;
  if (change.folder != writerFolder_ || writerFolderId_ == 0) {
    std::optional<std::int64_t> id = FolderId(change.folder);
    if (!id && change.kind == Change::Kind::kStore) {
      s.addFolder.Blob(1, change.folder);
      if (sqlite3_step(*s.addFolder) == SQLITE_ROW) {
        id = sqlite3_column_int64(*s.addFolder, 0);
      }
      if (!StepToEnd(s.addFolder)) return;
    }
    if (!id) return;  // nothing stored there to mark
    writerFolder_ = change.folder;
    writerFolderId_ = *id;
  }
  switch (change.kind) {
    case Change::Kind::kStore: {
      const Row& r = change.row;
      const Statement& store = s.store;
      store.Int(1, writerFolderId_);
      for (int at = 0; at < kStoredColumns; ++at) {
        kFileColumns[at].bind(store, at + 2, r);
      }
      store.Int(kStoredColumns + 2, RowCheck(change.folder, r));
      if (!StepToEnd(store)) return;
      break;
    }
    case Change::Kind::kMarkMissing:
      s.markMissing.Int(1, writerFolderId_);
      s.markMissing.Blob(2, change.row.name);
      s.markMissing.Int(3, change.time);
      if (!StepToEnd(s.markMissing)) return;
      // A file already marked gone makes no second event.
      if (sqlite3_changes(db_) == 0) return;
      break;
  }
  if (change.event == Event::kNone || scanId_ == 0) return;
  const Statement& add = s.addEvent;
  add.Int(1, scanId_);
  add.Int(2, change.time);
  add.Int(3, writerFolderId_);
  add.Blob(4, change.row.name);
  add.Text(5, EventName(change.event));
  if (change.kind == Change::Kind::kStore) {
    add.Text(6, change.row.status);
    if (change.row.status != StatusName(Status::kOk)) {
      add.Text(7, change.row.reason);
    }
  }
  StepToEnd(add);
}

void SqliteCatalog::WriteBatch(std::deque<Change>& batch) {
  {
    const std::lock_guard db(dbMutex_);
    if (!trouble_.empty()) return;
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
      NoteTrouble("cannot write the catalog");
      return;
    }
  }
  // The connection is let go between rows: the walk looks up each folder it
  // enters on it, and must not wait for a whole batch to be written. A
  // trouble the walk's look-ups meet meanwhile stops the writing, but what
  // was written is kept; only a failed write rolls the batch back.
  bool writeFailed = false;
  for (Change& change : batch) {
    const std::lock_guard db(dbMutex_);
    if (!trouble_.empty()) break;
    Apply(change);
    writeFailed = !trouble_.empty();
  }
  const std::lock_guard db(dbMutex_);
  if (sqlite3_exec(db_, writeFailed ? "ROLLBACK" : "COMMIT", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    NoteTrouble("cannot write the catalog");
  }
}

void SqliteCatalog::Write() {
  std::unique_lock lock(queueMutex_);
  while (true) {
    queued_.wait_for(lock, kBatchAge,
                     [this] { return closing_ || queue_.size() >= kBatch; });
    if (queue_.empty()) {
      if (closing_) return;
      continue;
    }
    std::deque<Change> batch;
    batch.swap(queue_);
    lock.unlock();
    drained_.notify_all();
    WriteBatch(batch);
    lock.lock();
  }
}

void SqliteCatalog::Close() {
  {
    const std::lock_guard lock(queueMutex_);
    if (closed_) return;
    closing_ = true;
  }
  queued_.notify_one();
  if (writer_.joinable()) writer_.join();
  const std::lock_guard lock(queueMutex_);
  closed_ = true;
  drained_.notify_all();
}

// Runs `sql` on the connection for an upkeep command; raises CatalogError
// naming the catalog when it fails.
void UpkeepExec(sqlite3* db, const std::string& name, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) {
    return;
  }
  const std::string why = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  throw CatalogError(name + ": " + why);
}

Catalog::MergeCounts SqliteCatalog::Merge(const std::filesystem::path& other) {
  // Opened as a scan opens it: taken, so that no scan writes it meanwhile,
  // and migrated to this schema when older.
  const std::unique_ptr<Catalog> source = Catalog::Open(other);
  source->Close();
  const std::lock_guard lock(dbMutex_);
  MergeCounts counts;
  {
    Statement attach(db_, "ATTACH DATABASE ?1 AS other");
    const std::string otherName = platform::NativeToUtf8(other.native());
    attach.Text(1, otherName);
    if (sqlite3_step(*attach) != SQLITE_DONE) {
      throw CatalogError("cannot read " + otherName + ": " +
                         sqlite3_errmsg(db_));
    }
  }
  const auto changes = [this] {
    return static_cast<std::uint64_t>(sqlite3_changes64(db_));
  };
  // The files' columns but the folder, as both catalogs hold them.
  // The files' columns but the folder, as both catalogs hold them: the
  // list, the same taken from `o`, and each set from the incoming row.
  std::vector<std::string> names;
  for (const Column& column : kFileColumns) names.emplace_back(column.name);
  names.emplace_back("row_check");
  names.emplace_back("missing_since");
  std::string columns;
  std::string prefixed;
  std::string updates;
  for (const std::string& column : names) {
    const char* separator = columns.empty() ? "" : ", ";
    columns += separator + column;
    prefixed += separator + ("o." + column);
    if (column == "name") continue;
    updates.append(updates.empty() ? "" : ", ")
        .append(column)
        .append(" = excluded.")
        .append(column);
  }
  // A run is the same run in both when it started at the same second on the
  // same machine, with the same version and arguments.
  const char* sameRun =
      "m.started = o.started AND m.host = o.host AND m.version = o.version "
      "AND m.arguments = o.arguments";
  try {
    UpkeepExec(db_, name_, "BEGIN IMMEDIATE");
    UpkeepExec(db_, name_,
               "INSERT OR IGNORE INTO main.folders(path) "
               "SELECT path FROM other.folders");
    UpkeepExec(db_, name_,
               std::string("INSERT INTO main.scans(started, ended, host, "
                           "version, arguments, files, damaged, unreadable, "
                           "cached, newly_damaged, missing, exit_status) "
                           "SELECT o.started, o.ended, o.host, o.version, "
                           "o.arguments, o.files, o.damaged, o.unreadable, "
                           "o.cached, o.newly_damaged, o.missing, "
                           "o.exit_status FROM other.scans AS o WHERE NOT "
                           "EXISTS (SELECT 1 FROM main.scans AS m WHERE ") +
                   sameRun + ") ORDER BY o.id");
    counts.scans = changes();
    UpkeepExec(db_, name_,
               std::string("CREATE TEMP TABLE run_of(old INTEGER PRIMARY KEY, "
                           "new INTEGER NOT NULL); INSERT INTO run_of "
                           "SELECT o.id, (SELECT min(m.id) FROM main.scans "
                           "AS m WHERE ") +
                   sameRun + ") FROM other.scans AS o");
    UpkeepExec(db_, name_,
               "INSERT INTO main.files(folder, " + columns +
                   ") SELECT mf.id, " + prefixed +
                   " FROM other.files AS o JOIN other.folders AS f ON f.id = "
                   "o.folder JOIN main.folders AS mf ON mf.path = f.path "
                   "WHERE true ON CONFLICT(folder, name) DO UPDATE SET " +
                   updates +
                   " WHERE excluded.last_inspected > files.last_inspected");
    counts.files = changes();
    UpkeepExec(db_, name_,
               "INSERT OR IGNORE INTO main.events(folder, name, scan, time, "
               "event, status, reason) SELECT mf.id, o.name, r.new, o.time, "
               "o.event, o.status, o.reason FROM other.events AS o JOIN "
               "other.folders AS f ON f.id = o.folder JOIN main.folders AS "
               "mf ON mf.path = f.path JOIN temp.run_of AS r ON r.old = "
               "o.scan");
    counts.events = changes();
    UpkeepExec(db_, name_, "DROP TABLE temp.run_of; COMMIT");
  } catch (const CatalogError&) {
    sqlite3_exec(db_, "ROLLBACK; DROP TABLE IF EXISTS temp.run_of", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db_, "DETACH DATABASE other", nullptr, nullptr, nullptr);
    throw;
  }
  UpkeepExec(db_, name_, "DETACH DATABASE other");
  return counts;
}

std::uint64_t SqliteCatalog::PruneMissingBefore(std::int64_t before) {
  const std::lock_guard lock(dbMutex_);
  const std::string when = std::to_string(before);
  UpkeepExec(db_, name_, "BEGIN IMMEDIATE");
  try {
    UpkeepExec(db_, name_,
               "DELETE FROM events WHERE (folder, name) IN (SELECT folder, "
               "name FROM files WHERE missing_since < " +
                   when + ")");
    UpkeepExec(db_, name_, "DELETE FROM files WHERE missing_since < " + when);
    const auto pruned = static_cast<std::uint64_t>(sqlite3_changes64(db_));
    UpkeepExec(db_, name_,
               "DELETE FROM folders WHERE id NOT IN (SELECT folder FROM "
               "files) AND id NOT IN (SELECT folder FROM events); COMMIT");
    return pruned;
  } catch (const CatalogError&) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void SqliteCatalog::Export(
    Table table,
    const std::function<void(const std::vector<std::string>&)>& header,
    const std::function<void(const std::vector<Field>&)>& row) {
  const std::lock_guard lock(dbMutex_);
  const char* sql =
      table == Table::kFiles    ? "SELECT * FROM catalog ORDER BY path"
      : table == Table::kEvents ? "SELECT * FROM history ORDER BY path, scan"
                                : "SELECT * FROM scans ORDER BY id";
  Statement query(db_, sql);
  const int count = sqlite3_column_count(*query);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int at = 0; at < count; ++at) {
    names.emplace_back(sqlite3_column_name(*query, at));
  }
  header(names);
  std::vector<Field> fields(static_cast<std::size_t>(count));
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(*query)) == SQLITE_ROW) {
    for (int at = 0; at < count; ++at) {
      Field& field = fields[static_cast<std::size_t>(at)];
      field = {};
      switch (sqlite3_column_type(*query, at)) {
        case SQLITE_NULL:
          break;
        case SQLITE_INTEGER:
          field.kind = Field::Kind::kInteger;
          field.integer = sqlite3_column_int64(*query, at);
          break;
        default:
          field.kind =
              names[static_cast<std::size_t>(at)] == "findings" ||
                      names[static_cast<std::size_t>(at)] == "arguments"
                  ? Field::Kind::kJson
                  : Field::Kind::kText;
          field.text = ColumnBytes(*query, at);
          break;
      }
    }
    row(fields);
  }
  if (result != SQLITE_DONE) {
    throw CatalogError(name_ + ": " + sqlite3_errmsg(db_));
  }
}

}  // namespace

std::unique_ptr<Catalog> Catalog::Open(const std::filesystem::path& file) {
  return std::make_unique<SqliteCatalog>(file);
}

}  // namespace brevolt::catalog
