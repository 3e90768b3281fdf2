// brevolt-catalog run in-process on catalogs that brevolt-scan wrote of a
// small fixture tree.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <set>

#include "catalog/catalog.h"
#include "catalog/catalog_test_support.h"
#include "catalog_tool/catalog_command.h"
#include "scan/scan_test_support.h"

namespace brevolt::catalog_tool {
namespace {

namespace fs = std::filesystem;
using scan::Scan;
using test::Lines;
using test::Outcome;
using test::TempDir;

// Every test reaches the catalog tool through this helper, with an empty string and nullptr as
// RunInProcess's last two arguments. The Outcome it returns carries the status, out and err that
// the tests check.
Outcome Catalog(const std::vector<std::string>& args) {
  return test::RunInProcess(RunCatalog, args, "", nullptr);
}

// The value of the first column of the first row of `sql`.
std::string Value(const fs::path& file, const char* sql) {
  // If any step fails (open, prepare, or a query that yields no row), value stays empty, so the
  // failure shows up as an empty string in the expectation. sqlite3_finalize and sqlite3_close
  // both accept null, so they run on every path.
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  std::string value;
  if (sqlite3_open(scan::SqliteName(file).c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK &&
      sqlite3_step(query) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(query, 0);
    // A NULL column comes back as a null pointer, which also leaves value empty.
    if (text != nullptr) value = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return value;
}

// Files in six folders, so that three shards each take some.
class CatalogCommandTest : public ::testing::Test {
 protected:
  // Each of the six folders gets one full valid WAV and one cut to its first 46 bytes, twelve
  // files in all; the counts of 12 further down come from this.
  void SetUp() override {
    for (const char* folder : {"a", "b", "c", "d", "e", "f"}) {
      tree_.Write(std::string(folder) + "/one.wav", test::ValidWav());
      tree_.Write(std::string(folder) + "/two.wav",
                  test::ValidWav().substr(0, 46));
    }
  }
  [[nodiscard]] std::string Root() const { return tree_.path().string(); }
  [[nodiscard]] std::string Db(const std::string& name) const {
    return (work_.path() / name).string();
  }
  // The extra args go between the fixed options and the root, which is always last. args is taken
  // by value, so the caller's vector is not changed.
  Outcome ScanWith(const std::string& catalog,
                   std::vector<std::string> args = {}) const {
    args.insert(args.begin(),
                {"-q", "-f", "jsonl", "--all", "--catalog", catalog});
    args.push_back(Root());
    return Scan(args);
  }

  TempDir tree_;
  TempDir work_;
};

// Shards' catalogs merged serve a full scan from the cache; merging again
// adds nothing; the merged catalog given back to a shard serves it too.
TEST_F(CatalogCommandTest, MergedShardsServeAFullScan) {
  // Each shard k of 3 scans the same tree into its own catalog, so each of the three runs covers
  // part of the twelve files.
  std::vector<std::string> shards;
  for (int k = 1; k <= 3; ++k) {
    shards.push_back(Db("shard-" + std::to_string(k) + ".db"));
    ScanWith(shards.back(), {"--shard", std::to_string(k) + "/3"});
  }
  const std::string merged = Db("merged.db");
  std::vector<std::string> args = {"merge", merged};
  args.insert(args.end(), shards.begin(), shards.end());
  const Outcome merge = Catalog(args);
  ASSERT_EQ(merge.status, 0) << merge.err;
  // Twelve file rows, twelve events and one scans row per shard show that each shard's rows
  // arrived once.
  EXPECT_EQ(Value(merged, "SELECT count(*) FROM files"), "12");
  EXPECT_EQ(Value(merged, "SELECT count(*) FROM events"), "12");
  EXPECT_EQ(Value(merged, "SELECT count(*) FROM scans"), "3");

  // Shard 2's rows are all in merged already, so merging it a second time reports zero of each
  // kind.
  const Outcome again = Catalog({"merge", merged, shards[1]});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("file rows: 0, events: 0, runs: 0"),
            std::string::npos)
      << again.err;

  // A full scan over the merged catalog must find every one of the twelve files marked cached.
  const Outcome full = ScanWith(merged);
  int cached = 0;
  for (const std::string& line : Lines(full.out)) {
    cached += nlohmann::json::parse(line).value("cached", false) ? 1 : 0;
  }
  EXPECT_EQ(cached, 12);

  // Given back to shard 2, the whole catalog serves its share and keeps the
  // others' rows as they are.
  // Removed first: mingw-w64's copy_file does not overwrite.
  fs::remove(shards[1]);
  fs::copy_file(merged, shards[1]);
  const Outcome shard =
      ScanWith(shards[1], {"--shard", "2/3", "--report-missing"});
  const std::vector<std::string> rows = Lines(shard.out);
  EXPECT_FALSE(rows.empty());
  for (const std::string& line : rows) {
    const nlohmann::json row = nlohmann::json::parse(line);
    EXPECT_NE(row["status"], "missing") << line;
    EXPECT_TRUE(row.value("cached", false)) << line;
  }
  // The scan ran with --report-missing, yet all twelve rows still have missing_since NULL,
  // including the files outside shard 2's share.
  EXPECT_EQ(Value(shards[1],
                  "SELECT count(*) FROM files WHERE "
                  "missing_since IS NULL"),
            "12");
}

// Where both catalogs hold a file, the row read last wins.
TEST_F(CatalogCommandTest, MergeKeepsTheRowReadLast) {
  // The older catalog's folder-a rows are stored again with a last-inspected value of
  // 1'000'000'000 and no event. Then a/one.wav is cut short, so the newer scan records it
  // differently. The query joins status and last_inspected, so either difference shows.
  const std::string older = Db("older.db");
  const std::string newer = Db("newer.db");
  ScanWith(older);
  {
    // Its rows read long ago.
    const auto catalog = catalog::Catalog::Open(older);
    // LoadFolder and Store key rows by the folder path with a trailing native separator.
    const std::string folder =
        (tree_.path() / "a").string() + scan::Native("/");
    for (const auto& [name, entry] : catalog->LoadFolder(folder)) {
      catalog->Store(folder, name, entry->verdict, entry->stat,
                     entry->firstSeen, entry->lastChanged, 1'000'000'000,
                     catalog::Event::kNone);
    }
    catalog->Close();
  }
  tree_.Write("a/one.wav", test::ValidWav().substr(0, 46));
  ScanWith(newer);
  // The LIKE pattern uses the platform's separator, so it matches the stored path.
  const std::string where = scan::Native("'%/a/one.wav'");
  const std::string select =
      "SELECT status || last_inspected FROM catalog WHERE path LIKE " + where;
  const char* query = select.c_str();
  ASSERT_NE(Value(older, query), Value(newer, query));
  ASSERT_EQ(Catalog({"merge", older, newer}).status, 0);
  EXPECT_EQ(Value(older, query), Value(newer, query));
  // The other way round, the row read last stays.
  ASSERT_EQ(Catalog({"merge", newer, older}).status, 0);
  EXPECT_EQ(Value(newer, query), Value(older, query));
}

// A file just marked missing is younger than 1d and stays. Only after its missing_since is moved
// back does a 365d prune remove it, along with its history rows.
TEST_F(CatalogCommandTest, PruneDeletesFilesGoneLongAgoWithTheirEvents) {
  const std::string db = Db("c.db");
  ScanWith(db);
  fs::remove(tree_.path() / "a" / "one.wav");
  ScanWith(db, {"--report-missing"});
  ASSERT_EQ(Value(db,
                  "SELECT count(*) FROM files WHERE missing_since IS NOT "
                  "NULL"),
            "1");
  const Outcome recent = Catalog({"prune", db, "--missing-for", "1d"});
  EXPECT_EQ(recent.status, 0);
  EXPECT_EQ(Value(db, "SELECT count(*) FROM files"), "12");

  // Writing through sqlite directly moves the one missing row's missing_since back without going
  // through the catalog's own interface.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  sqlite3_exec(raw,
               "UPDATE files SET missing_since = 1000000000 WHERE "
               "missing_since IS NOT NULL",
               nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  const Outcome old = Catalog({"prune", db, "--missing-for", "365d"});
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(Value(db, "SELECT count(*) FROM files"), "11");
  EXPECT_EQ(Value(db, ("SELECT count(*) FROM history WHERE path LIKE " +
                       scan::Native("'%/a/one.wav'"))
                          .c_str()),
            "0");
}

// Every row, event and run is exported: jsonl with the file's columns, csv
// with a header.
TEST_F(CatalogCommandTest, ExportGivesRowsEventsAndRuns) {
  // One more file makes thirteen: thirteen jsonl rows, and thirteen event rows under the csv
  // header.
  tree_.Write("a/three.wav", test::ValidWav());
  const std::string db = Db("c.db");
  ScanWith(db);
  const Outcome files = Catalog({"export", db});
  ASSERT_EQ(files.status, 0) << files.err;
  const std::vector<std::string> lines = Lines(files.out);
  ASSERT_EQ(lines.size(), 13U);
  for (const std::string& line : lines) {
    EXPECT_TRUE(nlohmann::json::parse(line).contains("last_inspected"));
  }

  const Outcome csv = Catalog({"export", "-f", "csv", "--events", db});
  ASSERT_EQ(csv.status, 0);
  // csv rows end in CR LF, so once lines are split at LF the header keeps its trailing \r.
  EXPECT_EQ(Lines(csv.out).front(), "time,path,event,status,reason,scan\r");
  EXPECT_EQ(Lines(csv.out).size(), 14U);

  // One scan ran, so exactly one run row is exported, and the whole output parses as a single JSON
  // object.
  const Outcome scans = Catalog({"export", "--scans", db});
  ASSERT_EQ(Lines(scans.out).size(), 1U);
  const nlohmann::json run = nlohmann::json::parse(scans.out);
  EXPECT_EQ(run["exit_status"], 1);
  EXPECT_TRUE(run["arguments"].is_array());
}

TEST_F(CatalogCommandTest, UsageErrorsAndUnusableCatalogs) {
  const std::string db = Db("c.db");
  ScanWith(db);
  // Every case must exit with status 2 and name its complaint, and none may create none.db as a
  // side effect.
  const struct {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{}, "A subcommand is required"},
      {{"export", db, "-f", "xml"}, "unknown format 'xml'"},
      {{"prune", db, "--missing-for", "soon"},
       "--missing-for wants a duration"},
      {{"merge", db, db}, "cannot merge " + db + " into itself"},
      {{"export", Db("none.db")}, "none.db: no such catalog"},
      {{"merge", db, Db("none.db")}, "none.db: no such catalog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.complaint);
    const Outcome run = Catalog(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.complaint), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Db("none.db")));
  }
  // A catalog a scan is writing.
  const std::unique_ptr<catalog::Catalog> held = catalog::Catalog::Open(db);
  const Outcome busy = Catalog({"export", db});
  EXPECT_EQ(busy.status, 2);
  EXPECT_NE(busy.err.find("is in use by another scan"), std::string::npos);
}

}  // namespace
}  // namespace brevolt::catalog_tool
