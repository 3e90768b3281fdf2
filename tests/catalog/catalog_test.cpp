// brevolt-scan --catalog and --shard, run in-process on small fixture trees.
#include <algorithm>
#include <fstream>
#include <set>

#include "catalog/catalog.h"
#include "catalog/catalog_test_support.h"
#include "platform/file_stat.h"
#include "scan/shard.h"
#include "support/file_times.h"

namespace brevolt::scan {
namespace {

// The same scan three ways: plain, with a new catalog, then served from it; the verdicts must
// never depend on whether a row came from the catalog.
TEST_F(CatalogTest, UnchangedFilesComeFromTheCatalogWithTheSameVerdict) {
  const Outcome plain = Plain();
  const Outcome first = Catalogued({});
  EXPECT_EQ(first.out, plain.out);  // a first scan marks nothing
  EXPECT_EQ(first.status, plain.status);

  // Nothing changed since the first run, so every file should be served from its stored row and
  // none opened.
  const Outcome second = Catalogued({});
  EXPECT_EQ(second.status, plain.status);
  EXPECT_EQ(Verdicts(second.out), Verdicts(plain.out));
  const auto rows = Rows(second.out);
  EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const auto& row) {
    return row.value("cached", false);
  })) << second.out;
  // Each row is the plain row with the mark at its end.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A plain jsonl row ends in "}": dropping that last character and appending the mark gives the
    // served row, so serving adds exactly one field and changes nothing else.
    EXPECT_EQ(Lines(second.out)[i],
              Lines(plain.out)[i].substr(0, Lines(plain.out)[i].size() - 1) +
                  ", \"cached\": true}");
  }

  // --recheck reads every file again, so its rows carry no cached mark and match the plain scan
  // byte for byte.
  const Outcome recheck = Catalogued({"--recheck"});
  EXPECT_EQ(recheck.out, plain.out);
}

// Past the files a scan inspects on its walking thread, files go to workers
// in runs: stored rows and the stat of the open file must come through
// there alike.
TEST_F(CatalogTest, ManyFilesInspectedByWorkers) {
  // i % 5 spreads the names over five folders, and every ninth file (i = 0, 9, 18, ...) is written
  // truncated so the workers see damage as well as valid files.
  for (int i = 0; i < 1'500; ++i) {
    const std::string name =
        "many" + std::to_string(i % 5) + "/t" + std::to_string(i) + ".wav";
    tree_.Write(name, i % 9 == 0 ? Truncated() : test::ValidWav());
  }
  const Outcome plain = Plain();
  // 1'500 files written here plus the 7 of the fixture tree.
  ASSERT_EQ(Lines(plain.out).size(), 1'507U);
  EXPECT_EQ(Catalogued({}).out, plain.out);

  const Outcome second = Catalogued({});
  EXPECT_EQ(Verdicts(second.out), Verdicts(plain.out));
  EXPECT_EQ(PathsWhere(second.out, "cached").size(), 1'507U);

  // 1498 % 5 is 3, which is why t1498.wav lives in many3.
  const std::string changed = (tree_.path() / "many3" / "t1498.wav").string();
  tree_.Write("many3/t1498.wav", "RIFX, now damaged");
  const Outcome third = Catalogued({});
  // Only the rewritten file is read again: 1'507 rows minus that one are served.
  EXPECT_EQ(PathsWhere(third.out, "cached").size(), 1'506U);
  EXPECT_EQ(PathsWhere(third.out, "newly_damaged"),
            std::set<std::string>{changed});
}

TEST_F(CatalogTest, ChangedFilesAreReadAgain) {
  ASSERT_EQ(Catalogued({}).status, kSomeDamaged);
  // Pushes a file's modification time five seconds ahead, enough to differ from what the catalog
  // stored.
  const auto later = [](const fs::path& path) {
    fs::last_write_time(path,
                        fs::last_write_time(path) + std::chrono::seconds(5));
  };
  struct Change {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> apply;
  };
  const Change changes[] = {
      {"modification time", "a.wav", later},
      {"size", "b.wav",
       [](const fs::path& path) {
         // Appends two bytes but restores the time, so only the size tells the catalog the file
         // changed.
         const auto when = fs::last_write_time(path);
         std::ofstream(path, std::ios::app | std::ios::binary) << "xy";
         fs::last_write_time(path, when);
       }},
      {"identity", "takes/c.wav",
       [](const fs::path& path) {
         // The same bytes and time in a new file put in its place.
         const auto when = fs::last_write_time(path);
         // Copy then rename gives the path a new file identity while bytes and time match the old
         // one.
         fs::copy_file(path, path.string() + ".new");
         fs::rename(path.string() + ".new", path);
         fs::last_write_time(path, when);
       }},
      {"change time: rewritten in place, its time set back", "takes/d.wav",
       [](const fs::path& path) {
         // Overwriting in place and restoring the write time leaves size and modification time as
         // stored; only the change time, which cannot be set back, moves.
         const auto when = fs::last_write_time(path);
         const auto size = fs::file_size(path);
         std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary)
             << std::string(static_cast<std::size_t>(size), '\0');
         fs::last_write_time(path, when);
       }},
      {"change time alone", "takes/old/e.wav", test::MoveChangeTime},
  };
  // All five changes are made before one scan, so that scan must read exactly these files and
  // serve the rest.
  for (const Change& change : changes) change.apply(File(change.file));
  const Outcome second = Catalogued({});
  std::set<std::string> expected;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const auto rows = Verdicts(second.out);
    // Each changed file must still produce exactly one row; the loop also builds the set of paths
    // expected to be read.
    ASSERT_EQ(rows.count(File(change.file)), 1U);
    expected.insert(File(change.file));
  }
  std::set<std::string> read;
  for (const auto& row : Rows(second.out)) {
    // A row without the cached mark is one the scan opened.
    if (!row.value("cached", false)) read.insert(row["path"]);
  }
  EXPECT_EQ(read, expected);
  // Reading again must reach the same verdicts a catalog-free scan gives.
  EXPECT_EQ(Verdicts(second.out), Verdicts(Plain().out));
}

TEST_F(CatalogTest, AFileThatTurnsDamagedIsCalledOutOnce) {
  Catalogued({});
  const fs::path a = File("a.wav");
  // The first 40 bytes of a valid file make it damaged; the time is moved on below so the catalog
  // notices.
  tree_.Write("a.wav", test::ValidWav().substr(0, 40));
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
  const Outcome second = Catalogued({});
  EXPECT_EQ(PathsWhere(second.out, "newly_damaged"),
            std::set<std::string>{a.string()});
  EXPECT_EQ(Verdicts(second.out)[a.string()]["status"], "damaged");

  // Without -q and --all the run prints its catalog summary on standard error, which the checks
  // below look for.
  std::vector<std::string> loud = {"-f", "jsonl", "--catalog",
                                   catalog_.string(), Root()};
  tree_.Write("b.wav", "short");
  // b.wav's new time is taken from a.wav's plus five seconds, so it differs from what the catalog
  // holds for b.wav.
  fs::last_write_time(File("b.wav"),
                      fs::last_write_time(a) + std::chrono::seconds(5));
  const Outcome third = Scan(loud);
  EXPECT_EQ(PathsWhere(third.out, "newly_damaged"),
            std::set<std::string>{File("b.wav")});
  // Seven fixture files: b.wav was rewritten and is newly damaged, the other six were served
  // unopened.
  EXPECT_NE(third.err.find("catalog: 6 unchanged files not opened, 1 newly "
                           "damaged, 0 missing"),
            std::string::npos)
      << third.err;
  // A file that was already damaged is not new news.
  EXPECT_TRUE(PathsWhere(Scan(loud).out, "newly_damaged").empty());

  // csv says it too, in columns of its own.
  tree_.Write("takes/c.wav", "short");
  // Lines splits at the newline, so each csv row keeps its trailing carriage return.
  const Outcome csv =
      Scan({"-f", "csv", "--all", "--catalog", catalog_.string(), Root()});
  const std::vector<std::string> rows = Lines(csv.out);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(),
            "path,status,code,position,reason,cached,"
            "newly_damaged\r");
  for (const std::string& row : rows) {
    if (row.starts_with(File("takes/c.wav") + ",")) {
      // c.wav was read again and is newly damaged, so cached is empty and newly_damaged is true.
      EXPECT_TRUE(row.ends_with(",,true\r")) << row;
    } else if (row.starts_with(File("b.wav") + ",")) {
      // b.wav was damaged in the previous run and is unchanged, so it is served (cached true) but
      // is not newly damaged.
      EXPECT_TRUE(row.ends_with(",true,\r")) << row;
    }
  }
}

TEST_F(CatalogTest, DeepFindingsAreStoredAndServed) {
  Catalogued({});  // without findings: a --deep scan must read again
  // The stored rows hold no deep findings yet, so this --deep run reads every file and prints no
  // cached marks.
  const Outcome plain = Plain({"--deep"});
  const Outcome firstDeep = Catalogued({"--deep"});
  EXPECT_EQ(firstDeep.out, plain.out);
  // Now the catalog holds deep findings: a --strict run is served from them entirely and reaches
  // the plain --strict verdicts and status.
  const Outcome secondDeep = Catalogued({"--strict"});
  EXPECT_EQ(Verdicts(secondDeep.out), Verdicts(Plain({"--strict"}).out));
  EXPECT_EQ(PathsWhere(secondDeep.out, "cached").size(),
            Rows(secondDeep.out).size());
  EXPECT_EQ(secondDeep.status, Plain({"--strict"}).status);
  // Without --deep the stored findings are left out of the row.
  EXPECT_EQ(Verdicts(Catalogued({}).out), Verdicts(Plain().out));
}

TEST_F(CatalogTest, FilesGoneAreListedOnceWithReportMissingAndKept) {
  Catalogued({});
  fs::remove(File("a.wav"));
  fs::remove_all(tree_.path() / "takes" / "old");
  // Without --report-missing the removed files are not reported as missing at all.
  const Outcome quiet = Catalogued({});
  EXPECT_TRUE(MissingPaths(quiet.out).empty());
  for (const auto& row : Rows(quiet.out)) EXPECT_NE(row["status"], "missing");

  const Outcome listed = Catalogued({"--report-missing"});
  std::set<std::string> missing;
  for (const auto& row : Rows(listed.out)) {
    if (row["status"] == "missing") missing.insert(row["path"]);
  }
  // a.wav and the only file of the removed takes/old folder.
  EXPECT_EQ(missing,
            (std::set<std::string>{File("a.wav"), File("takes/old/e.wav")}));
  // Listed once; their rows stay, marked gone.
  for (const auto& row : Rows(Catalogued({"--report-missing"}).out)) {
    // A third run lists nothing: each loss is reported by the run that first saw it.
    EXPECT_NE(row["status"], "missing");
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(SqliteName(catalog_).c_str(), &db), SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  // The rows themselves are kept, marked with the time they went missing, in the files table.
  sqlite3_prepare_v2(db,
                     "SELECT count(*) FROM files WHERE missing_since IS NOT "
                     "NULL",
                     -1, &query, nullptr);
  ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(query, 0), 2);
  sqlite3_finalize(query);
  sqlite3_close(db);

  // A file named on the command line is missing as well.
  fs::remove(File("b.wav"));
  // A path given directly rather than found by the walk is reported missing too, and it is the
  // only row.
  const Outcome named = Scan({"-f", "jsonl", "--report-missing", "--catalog",
                              catalog_.string(), File("b.wav")});
  EXPECT_EQ(MissingPaths(named.out), std::set<std::string>{File("b.wav")});
  EXPECT_EQ(Rows(named.out).size(), 1U) << named.out;
  // A file gone is a loss, as a damaged one is.
  EXPECT_EQ(named.status, kSomeDamaged);
}

// Each change in a file's state is an event of the scan that saw it, kept
// with the file's row; a file gone keeps its row and comes back to it.
TEST_F(CatalogTest, HistoryKeepsEveryChangeWithTheScanThatSawIt) {
  // History paths are full paths; the root and its separator are cut off and the rest made
  // portable so the steps can name files relatively.
  const std::string root = Root() + Native("/");
  // Query returns each row as its columns joined by "|", so the set holds entries such as
  // "a.wav|first-seen".
  const auto eventsOfScan = [&](int scan) {
    std::set<std::string> events;
    for (const std::string& row :
         Query(catalog_, "SELECT path, event FROM history WHERE scan = " +
                             std::to_string(scan))) {
      events.insert(Portable(row.substr(root.size())));
    }
    return events;
  };
  const std::string valid = test::ValidWav();
  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> args;
    std::set<std::string> events;
  };
  // Each step changes the tree, runs one catalogued scan, and lists exactly the events that scan
  // must record; an unchanged, served file records none.
  const Step steps[] = {
      {"first scan",
       [] {},
       {},
       {"a.wav|first-seen", "b.wav|first-seen", "bad.wav|first-seen",
        "takes/c.wav|first-seen", "takes/d.wav|first-seen",
        "takes/cut.wav|first-seen", "takes/old/e.wav|first-seen"}},
      {"zeroed in place, its time set back",
       [&] {
         // Zeroing keeps the size and the restored time keeps the write time, yet the file is read
         // again and found damaged.
         const fs::path a = File("a.wav");
         const auto when = fs::last_write_time(a);
         std::ofstream(a, std::ios::in | std::ios::out | std::ios::binary)
             << std::string(valid.size(), '\0');
         fs::last_write_time(a, when);
       },
       {},
       {"a.wav|became-damaged"}},
      {"recheck",
       [] {},
       {"--recheck"},
       {"a.wav|verified", "b.wav|verified", "bad.wav|verified",
        "takes/c.wav|verified", "takes/d.wav|verified",
        "takes/cut.wav|verified", "takes/old/e.wav|verified"}},
      {"deleted",
       [&] { fs::remove(File("b.wav")); },
       {"--report-missing"},
       {"b.wav|went-missing"}},
      {"still gone", [] {}, {"--report-missing"}, {}},
      {"back, rewritten, and one repaired",
       [&] {
         // b.wav returns, a.wav is made valid again (recovered, since it was damaged), and d.wav
         // grows by two bytes, which is a change rather than a return.
         tree_.Write("b.wav", valid);
         tree_.Write("a.wav", valid);
         tree_.Write("takes/d.wav", valid + "xy");
       },
       {"--report-missing"},
       {"a.wav|recovered", "b.wav|came-back", "takes/d.wav|changed"}},
      // Read again for its change time, but the same file.
      {"change time alone",
       [&] { test::MoveChangeTime(File("takes/old/e.wav")); },
       {},
       {"takes/old/e.wav|verified"}},
  };
  // Scan ids start at 1 and grow by one per run, so the counter names the scan each step made.
  int scan = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const Outcome run = Catalogued(step.args);
    ++scan;
    EXPECT_EQ(eventsOfScan(scan), step.events) << run.err;
    // Only the deletion step reports a missing file; "still gone" repeats none.
    EXPECT_EQ(MissingPaths(run.out).size(),
              std::string(step.name) == "deleted" ? 1U : 0U);
  }
  // Every scan is recorded with its end and status.
  EXPECT_EQ(Query(catalog_,
                  "SELECT count(*) FROM scans WHERE ended >= started AND "
                  "exit_status = 1 AND files >= 6 AND host <> '' AND "
                  "arguments LIKE '[\"-q\",%'"),
            std::vector<std::string>{std::to_string(scan)});
  // The file that went missing is back in its row.
  EXPECT_EQ(Query(catalog_,
                  "SELECT count(*) FROM catalog WHERE "
                  "missing_since IS NOT NULL"),
            std::vector<std::string>{"0"});
}

// A root that holds nothing of what the catalog has (an unmounted share, a
// folder moved away and made anew), or that lost more than a tenth of it,
// is not taken as all deleted: the rows stay, the run says why and ends
// with status 2, until --accept-missing says the files are really gone.
TEST_F(CatalogTest, AnEmptiedOrUnmountedRootWipesNothing) {
  // Forty files plus the fixture's seven make the 47 rows named in the message below.
  for (int i = 0; i < 40; ++i) {
    tree_.Write("many/f" + std::to_string(i) + ".wav", test::ValidWav());
  }
  Catalogued({});
  const fs::path away = work_.path() / "away";
  // Moving the root away and making an empty folder in its place looks, to the scan, like an
  // unmounted share.
  fs::rename(tree_.path(), away);
  fs::create_directory(tree_.path());
  const Outcome unmounted = Catalogued({"--report-missing"});
  EXPECT_EQ(unmounted.status, kTrouble);
  EXPECT_TRUE(MissingPaths(unmounted.out).empty());
  // None of the 47 was found, so the run refuses to record them as gone and names the option that
  // would.
  EXPECT_NE(
      unmounted.err.find("47 of the 47 files the catalog holds under " +
                         Root() + " are gone, and none of them was found"),
      std::string::npos)
      << unmounted.err;
  EXPECT_NE(unmounted.err.find("--accept-missing"), std::string::npos);
  // Back in place: every row was kept, so nothing is read again.
  fs::remove(tree_.path());
  fs::rename(away, tree_.path());
  for (const auto& row : Rows(Catalogued({"--report-missing"}).out)) {
    EXPECT_EQ(row["cached"], true) << row["path"];
  }

  // Eleven of 47 gone is more than a tenth; two of 45 is not.
  for (int i = 0; i < 11; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    fs::remove(tree_.path() / "many" / (name + ".wav"));
  }
  // A tenth of 47 is 4.7, so eleven removed files trip the guard again.
  const Outcome many = Catalogued({"--report-missing"});
  EXPECT_EQ(many.status, kTrouble) << many.err;
  EXPECT_TRUE(MissingPaths(many.out).empty());
  // With --accept-missing the eleven are recorded and reported, with nothing said on standard
  // error.
  const Outcome accepted = Catalogued({"--report-missing", "--accept-missing"});
  EXPECT_EQ(MissingPaths(accepted.out).size(), 11u);
  EXPECT_EQ(accepted.err, "");
  fs::remove(File("a.wav"));
  fs::remove(File("b.wav"));
  // Two more gone stay under the tenth, so they are reported without --accept-missing.
  const Outcome few = Catalogued({"--report-missing"});
  EXPECT_EQ(MissingPaths(few.out),
            (std::set<std::string>{File("a.wav"), File("b.wav")}));
  EXPECT_EQ(few.err, "");
}

// A report stream that raises the interrupt flag after some rows, as
// Ctrl-C would in the middle of a scan.
class InterruptingBuffer final : public std::stringbuf {
 public:
  // `rows` is the number of report lines to let through before raising the flag; 3 makes the third
  // line raise it.
  InterruptingBuffer(std::atomic<bool>& flag, int rows)
      : flag_(flag), rows_(rows) {}

 protected:
  // Counts a chunk as one line if it holds any newline, decrementing only then; the flag is raised
  // when the count reaches exactly zero.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (std::string_view(s, static_cast<std::size_t>(n)).find('\n') !=
            std::string_view::npos &&
        --rows_ == 0) {
      flag_ = true;
    }
    return std::stringbuf::xsputn(s, n);
  }
  // The single-character path counts lines the same way, for output that arrives one character at
  // a time.
  int_type overflow(int_type c) override {
    if (c == '\n' && --rows_ == 0) flag_ = true;
    return std::stringbuf::overflow(c);
  }

 private:
  std::atomic<bool>& flag_;
  int rows_;
};

TEST_F(CatalogTest, AScanStoppedByCtrlCGoesOnWhereItStopped) {
  std::atomic<bool> interrupted{false};
  // The flag rises after the third row is written, in the middle of the seven-file fixture scan.
  InterruptingBuffer buffer(interrupted, 3);
  std::ostream out(&buffer);
  std::istringstream in;
  std::ostringstream err;
  Console console{in, out, err, false, 80, &interrupted};
  // -j1 keeps one worker, so only a few files are finished before the scan notices the flag.
  const int status = RunScan({"-q", "-j1", "-f", "jsonl", "--all", "--catalog",
                              catalog_.string(), Root()},
                             console);
  EXPECT_EQ(status, kInterrupted);
  const auto stopped = Verdicts(buffer.str());
  // At least the three rows that raised the flag, and fewer than all seven.
  ASSERT_GE(stopped.size(), 3U);
  ASSERT_LT(stopped.size(), 7U);

  const Outcome resumed = Catalogued({});
  EXPECT_EQ(Verdicts(resumed.out), Verdicts(Plain().out));
  std::set<std::string> checked;
  for (const auto& [path, row] : stopped) checked.insert(path);
  // The files finished before the interruption were stored, so the next run serves exactly those
  // and reads the rest.
  EXPECT_EQ(PathsWhere(resumed.out, "cached"), checked);
}

// Rows written before change times were kept hold none; they still serve
// their unchanged files, and learn the change time then, so that a change
// of permissions afterwards is seen.
TEST_F(CatalogTest, RowsWithoutAChangeTimeLearnItWhenTheyServe) {
  ASSERT_EQ(Catalogued({}).status, kSomeDamaged);
  {
    const std::vector<std::string> keys = FolderKeys(catalog_);
    ASSERT_EQ(keys.size(), 3U);
    const auto catalog = catalog::Catalog::Open(catalog_);
    for (const std::string& key : keys) {
      for (const auto& [name, entry] : catalog->LoadFolder(key)) {
        platform::FileStat stat = entry->stat;
        // A zero change time stands for a row stored without one.
        stat.changedNs = 0;
        catalog->Store(key, name, entry->verdict, stat, entry->firstSeen,
                       entry->lastChanged, entry->lastInspected,
                       catalog::Event::kNone);
      }
    }
    catalog->Close();
  }
  const Outcome served = Catalogued({});
  // Such rows still serve all seven unchanged files.
  EXPECT_EQ(PathsWhere(served.out, "cached").size(), 7U);

  // If serving had not stored the change time, this change alone would go unseen; only a.wav must
  // be read.
  test::MoveChangeTime(File("a.wav"));
  std::set<std::string> read;
  for (const auto& row : Rows(Catalogued({}).out)) {
    if (!row.value("cached", false)) read.insert(row["path"]);
  }
  EXPECT_EQ(read, std::set<std::string>{File("a.wav")});
}

TEST_F(CatalogTest, UnusableCatalogsStopTheScanBeforeItStarts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string message;
  };
  // Each case writes a broken catalog in its own folder and expects one exact error line and no
  // output.
  const Case cases[] = {
      {"not SQLite",
       [](const fs::path& f) { std::ofstream(f) << std::string(2000, 'x'); },
       " is not an SQLite database"},
      {"cut short",
       [&](const fs::path& f) {
         fs::copy_file(catalog_, f);
         // Fifty bytes keeps the start of a real catalog but cuts off everything after it.
         fs::resize_file(f, 50);
       },
       ": database disk image is malformed"},
      {"another program's database",
       [](const fs::path& f) { Sql(f, "CREATE TABLE songs(x)"); },
       " is an SQLite database but not a brevolt-scan catalog"},
      {"newer schema",
       [&](const fs::path& f) {
         fs::copy_file(catalog_, f);
         // A user_version above kCatalogSchema marks the file as written by a newer program.
         Sql(f, "PRAGMA user_version = 99");
       },
       " was written by a newer brevolt-scan (catalog schema 99; this one "
       "knows up to " +
           std::to_string(catalog::kCatalogSchema) + ")"},
  };
  // Writes catalog_ first so the cases that copy it have a real catalog to start from.
  Catalogued({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "c.db";
    c.make(file);
    const Outcome run =
        Scan({"-f", "jsonl", "--catalog", file.string(), Root()});
    EXPECT_EQ(run.status, kTrouble);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "brevolt-scan: catalog " + file.string() + c.message + "\n");
  }
}

// Rows stored when a file system was known by its mount's device number
// still serve their files, and learn the file system's own id.
TEST_F(CatalogTest, RowsWithTheDeviceNumberLearnTheFileSystemId) {
  Catalogued({});
  const std::vector<std::string> keys = FolderKeys(catalog_);
  {
    const auto catalog = catalog::Catalog::Open(catalog_);
    for (const std::string& key : keys) {
      for (const auto& [name, entry] : catalog->LoadFolder(key)) {
        platform::FileStat stat = entry->stat;
        const auto now = platform::StatFile(key + name);
        ASSERT_TRUE(now);
        // Replaces the stored volume with the mount's device number, as older rows held it.
        stat.volume = now->device;
        catalog->Store(key, name, entry->verdict, stat, entry->firstSeen,
                       entry->lastChanged, entry->lastInspected,
                       catalog::Event::kNone);
      }
    }
    catalog->Close();
  }
  // Rows keyed by the device number still serve every file.
  EXPECT_EQ(PathsWhere(Catalogued({}).out, "cached").size(), 7U);
  const auto catalog = catalog::Catalog::Open(catalog_);
  for (const std::string& key : keys) {
    for (const auto& [name, entry] : catalog->LoadFolder(key)) {
      // After serving, each row holds the file system's own id from StatFile.
      EXPECT_EQ(entry->stat.volume, platform::StatFile(key + name)->volume)
          << name;
    }
  }
}

// With --audio the catalog keeps each file's audio checksum: audio that
// changed while the file's size and time of writing stayed (bit rot, a
// rewrite that set the time back) is damage; a rewrite that says so is a
// change.
TEST_F(CatalogTest, AudioThatChangedUnseenIsCaughtByItsChecksum) {
  // A catalog written without --audio holds no checksum: read again.
  Catalogued({});
  // The first --audio run finds no checksum and reads all seven; the second is fully served.
  EXPECT_TRUE(PathsWhere(Catalogued({"--audio"}).out, "cached").empty());
  EXPECT_EQ(PathsWhere(Catalogued({"--audio"}).out, "cached").size(), 7U);

  // XOR with 0x04 flips one bit of the file's last byte; keepTime decides whether the write time
  // is restored or moved five seconds on.
  const auto flip = [](const fs::path& path, bool keepTime) {
    const std::int64_t when = test::ModificationTimeNs(path);
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(-1, std::ios::end);
      const char last = static_cast<char>(f.get());
      f.seekp(-1, std::ios::end);
      f.put(static_cast<char>(last ^ 0x04));
    }
    test::SetModificationTimeNs(path, keepTime ? when : when + 5'000'000'000);
  };
  // a.wav changes unseen (same size and time); b.wav changes with a new time, which is an ordinary
  // change.
  flip(File("a.wav"), true);
  flip(File("b.wav"), false);
  const Outcome run = Catalogued({"--audio", "--recheck"});
  EXPECT_EQ(run.status, kSomeDamaged);
  const auto rows = Verdicts(run.out);
  const auto damaged = [&](const char* name) {
    std::vector<std::string> found;
    for (const auto& f : rows.at(File(name))["findings"]) {
      if (f["severity"] == "damaged") found.push_back(f["id"]);
    }
    return found;
  };
  // Only the file whose audio changed without a visible change is damaged by its checksum.
  EXPECT_EQ(damaged("a.wav"), std::vector<std::string>{"audio-changed"});
  EXPECT_EQ(damaged("b.wav"), std::vector<std::string>{});
  EXPECT_EQ(Query(catalog_,
                  "SELECT name, event FROM history JOIN catalog USING (path) "
                  "WHERE history.scan = (SELECT max(id) FROM scans) AND "
                  "event != 'verified' ORDER BY name"),
            (std::vector<std::string>{"a.wav|audio-changed", "b.wav|changed"}));
  // The change stays reported until the file is restored: the checksum it
  // was read with before is kept.
  const Outcome again = Catalogued({"--audio", "--recheck"});
  // The same findings come back on a second recheck, because the checksum compared against is the
  // one kept from before the flip.
  EXPECT_EQ(Verdicts(again.out).at(File("a.wav"))["findings"].size(),
            Verdicts(run.out).at(File("a.wav"))["findings"].size());
  // Read without the audio, the file unchanged: what the audio showed stands.
  const Outcome deep = Catalogued({"--deep", "--recheck"});
  EXPECT_EQ(deep.status, kSomeDamaged);
  // A --deep run without --audio reads the files but keeps every stored audio checksum.
  EXPECT_EQ(
      Query(catalog_, "SELECT count(*) FROM catalog WHERE audio_xxh3 IS NULL"),
      std::vector<std::string>{"0"});
  // Flipping the same bit again restores the original bytes, so a.wav recovers.
  flip(File("a.wav"), true);  // restored
  Catalogued({"--audio", "--recheck"});
  // Scan 3 served a.wav and recorded nothing; scans 5 and 6 read it again and found the same
  // state.
  EXPECT_EQ(
      Query(catalog_,
            "SELECT scan, event FROM history JOIN catalog USING (path) "
            "WHERE name = 'a.wav' ORDER BY scan"),
      (std::vector<std::string>{"1|first-seen", "2|verified", "4|audio-changed",
                                "5|verified", "6|verified", "7|recovered"}));

  // Every file with a data chunk: its bytes that are there, and no MD5.
  EXPECT_EQ(
      Query(catalog_,
            "SELECT name, audio_bytes FROM catalog WHERE md5 = 'absent' "
            "AND length(audio_xxh3) = 32 ORDER BY name"),
      (std::vector<std::string>{"a.wav|4", "b.wav|4", "bad.wav|0", "c.wav|4",
                                "cut.wav|1000", "d.wav|4", "e.wav|4"}));
}

// A rolling verification: each run reads again the files last read before
// the duration, and serves the rest.
TEST_F(CatalogTest, RecheckOlderThanReadsAgainWhatWasReadLongAgo) {
  // Files are first stored with a current read time by this run.
  Catalogued({});
  const std::int64_t longAgo = 1'000'000'000;  // 2001
  {
    const std::vector<std::string> keys = FolderKeys(catalog_);
    const auto catalog = catalog::Catalog::Open(catalog_);
    for (const std::string& key : keys) {
      for (const auto& [name, entry] : catalog->LoadFolder(key)) {
        // Only a.wav and e.wav get the old read time; the other rows keep theirs.
        if (name != "a.wav" && name != "e.wav") continue;
        catalog->Store(key, name, entry->verdict, entry->stat, entry->firstSeen,
                       entry->lastChanged, longAgo, catalog::Event::kNone);
      }
    }
    catalog->Close();
  }
  std::set<std::string> read;
  // A 30-day window selects just the two rows whose read time is older.
  for (const auto& row :
       Rows(Catalogued({"--recheck-older-than", "30d"}).out)) {
    if (!row.value("cached", false)) read.insert(row["path"]);
  }
  EXPECT_EQ(read,
            (std::set<std::string>{File("a.wav"), File("takes/old/e.wav")}));
  // Read now, they are served again.
  EXPECT_EQ(
      PathsWhere(Catalogued({"--recheck-older-than", "30d"}).out, "cached")
          .size(),
      7U);
}

// Readers (the sqlite3 shell, a report job) query the catalog while a scan
// holds it, and a reader's open transaction does not keep a scan out.
TEST_F(CatalogTest, ReadersAndAScanDoNotKeepEachOtherOut) {
  Catalogued({});
  // Returns the row count, or the negated SQLite result code if the step fails, so a failure can
  // never be mistaken for a count.
  const auto count = [](sqlite3* db) {
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM catalog", -1, &query, nullptr);
    const int stepped = sqlite3_step(query);
    const int rows =
        stepped == SQLITE_ROW ? sqlite3_column_int(query, 0) : -stepped;
    sqlite3_finalize(query);
    return rows;
  };
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(SqliteName(catalog_).c_str(), &reader,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  {
    // While a scan's Catalog holds the file, a read-only connection still counts its rows.
    const std::unique_ptr<catalog::Catalog> held =
        catalog::Catalog::Open(catalog_);
    EXPECT_EQ(count(reader), 7);
  }
  // An open read transaction pins the reader to the catalog as it is now.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(count(reader), 7);
  tree_.Write("takes/new.wav", test::ValidWav());
  // The scan adds takes/new.wav and finishes despite the reader's open transaction.
  const Outcome run = Catalogued({});
  EXPECT_EQ(run.status, kSomeDamaged) << run.err;
  EXPECT_EQ(count(reader), 7);  // its snapshot
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // After COMMIT the reader sees the new row: 7 plus 1.
  EXPECT_EQ(count(reader), 8);
  sqlite3_close(reader);
}

// Names are kept as bytes; the view gives them as text that plain SQL
// matches.
TEST_F(CatalogTest, TheViewMatchesNamesAndFoldersAsText) {
  // A non-ASCII name, so the stored bytes and the view's text can differ.
  tree_.Write(fs::path(u8"takes/\u00dcbung.wav"), test::ValidWav());
  Catalogued({});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(SqliteName(catalog_).c_str(), &db), SQLITE_OK);
  const auto count = [db](const char* where) {
    sqlite3_stmt* query = nullptr;
    const std::string sql =
        std::string("SELECT count(*) FROM catalog WHERE ") + where;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr);
    const int rows =
        sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int(query, 0) : -1;
    sqlite3_finalize(query);
    return rows;
  };
  EXPECT_EQ(count("name = 'a.wav'"), 1);
  // The same name as escaped UTF-8 bytes in the SQL text; the view must present it as text that
  // equality matches.
  EXPECT_EQ(count("name = '\xc3\x9c"
                  "bung.wav'"),
            1);
  // Native turns the slashes into this platform's separator; takes/ directly holds c, d, cut and
  // the new file, four rows.
  EXPECT_EQ(count(Native("folder LIKE '%/takes/'").c_str()), 4);
  EXPECT_EQ(
      count(Native("path LIKE '%/takes/old/e.wav' AND status = 'ok'").c_str()),
      1);
  sqlite3_close(db);
}

TEST_F(CatalogTest, ACatalogInUseIsRefused) {
  // Holding the catalog open in this process makes the scan find it in use.
  const std::unique_ptr<catalog::Catalog> held =
      catalog::Catalog::Open(catalog_);
  const Outcome run = Catalogued({});
  EXPECT_EQ(run.status, kTrouble);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "brevolt-scan: catalog " + catalog_.string() +
                         " is in use by another scan\n");
}

TEST_F(CatalogTest, ADamagedCatalogNeverGivesAWrongVerdict) {
  const auto expected = Verdicts(Plain().out);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"a verdict changed behind its back",
       [](const fs::path& f) {
         // Every damaged row is rewritten as ok; the scan must not believe it.
         Sql(f,
             "UPDATE files SET status = 'ok', code = 0 WHERE status = "
             "'damaged'");
       }},
      {"a size changed to match nothing",
       [](const fs::path& f) { Sql(f, "UPDATE files SET data_size = 7"); }},
      {"pages overwritten",
       [](const fs::path& f) {
         // Writes 600 bytes of one filler value at offset 100 into each of the three 4096-byte
         // blocks after the first.
         for (std::streamoff at = 4096; at < std::streamoff{4096} * 4;
              at += 4096) {
           Overwrite(f, at + 100, std::string(600, '\x5a'));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh catalog so the damage of one case does not carry into the
    // next.
    fs::remove(catalog_);
    Catalogued({});
    c.damage(catalog_);
    const Outcome run = Catalogued({});
    // A damaged catalog may be refused with a message naming the catalog; otherwise the verdicts
    // must equal the plain scan's.
    if (run.status == kTrouble && run.out.empty()) {
      EXPECT_NE(run.err.find("catalog"), std::string::npos) << run.err;
      continue;  // refused before scanning
    }
    EXPECT_EQ(Verdicts(run.out), expected) << run.err;
  }
}

TEST(ShardTest, ParsesKOfN) {
  struct Case {
    const char* text;
    bool valid;
  };
  // K must lie in 1..N and N must be at least 1; text, a trailing character, a sign, an empty
  // string and an N of 1000001 are all refused.
  const Case cases[] = {{"1/1", true},   {"3/3", true},  {"2/7", true},
                        {"0/3", false},  {"4/3", false}, {"1/0", false},
                        {"3", false},    {"a/b", false}, {"1/2x", false},
                        {"-1/2", false}, {"", false},    {"1/1000001", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Shard::Parse(c.text).has_value(), c.valid);
  }
}

TEST_F(CatalogTest, ShardsTogetherInspectEveryFileOnce) {
  // Twelve more folders, one file each, give the shards enough folders and files to split.
  for (int folder = 0; folder < 12; ++folder) {
    tree_.Write("many/f" + std::to_string(folder) + "/x.wav", test::ValidWav());
  }
  const auto full = Verdicts(Plain().out);
  std::string list;
  // The same paths as a newline-separated list, given on standard input through --files-from - for
  // the list case.
  for (const auto& [path, row] : full) list += path + "\n";
  for (const bool fromList : {false, true}) {
    for (const int n : {1, 2, 3, 5}) {
      SCOPED_TRACE(std::to_string(n) +
                   (fromList ? " shards of a list" : " shards of a tree"));
      std::map<std::string, nlohmann::json> merged;
      std::size_t rows = 0;
      for (int k = 1; k <= n; ++k) {
        const std::string shard =
            "--shard=" + std::to_string(k) + "/" + std::to_string(n);
        const Outcome run = fromList ? Scan({"-q", "-f", "jsonl", "--all",
                                             shard, "--files-from", "-"},
                                            list)
                                     : Plain({shard});
        const auto part = Verdicts(run.out);
        rows += part.size();
        merged.insert(part.begin(), part.end());
      }
      // The row counts summing to the full scan means no file was inspected by two shards; the
      // merged map equalling it means none was left out.
      EXPECT_EQ(rows, full.size());  // no file twice
      EXPECT_EQ(merged, full);
    }
  }
}

// Each bad command line ends with kTrouble and names the rule it broke.
TEST_F(CatalogTest, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* complaint;
  } cases[] = {
      {{"--recheck", "x"}, "--recheck needs --catalog"},
      {{"--report-missing", "x"}, "--report-missing needs --catalog"},
      {{"--recheck-older-than", "90d", "x"},
       "--recheck-older-than needs --catalog"},
      {{"--catalog", "c.db", "--recheck-older-than", "90", "x"},
       "--recheck-older-than wants a duration such as 90d"},
      {{"--catalog", "c.db", "--recheck-older-than", "-1d", "x"},
       "--recheck-older-than wants a duration"},
      {{"--shard", "0/2", "x"}, "--shard wants K/N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.complaint);
    const Outcome run = Scan(c.args);
    EXPECT_EQ(run.status, kTrouble);
    EXPECT_NE(run.err.find(c.complaint), std::string::npos) << run.err;
  }
  // Whatever its name, and however its path is spelt: the catalog is
  // written all through the scan.
  for (const fs::path& inside :
       {tree_.path() / "cat.wav", tree_.path() / "takes" / "cat.db",
        work_.path() / ".." / tree_.path().filename() / "cat.db"}) {
    SCOPED_TRACE(inside.string());
    const Outcome run = Scan({"--catalog", inside.string(), Root()});
    EXPECT_EQ(run.status, kTrouble);
    EXPECT_NE(run.err.find("lies in a folder being scanned"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(inside));
  }
  // --accept-missing alone is refused, since only --report-missing records files as gone.
  const Outcome accept = Scan({"--accept-missing", Root()});
  EXPECT_NE(accept.err.find("--accept-missing needs --report-missing"),
            std::string::npos);
}

}  // namespace
}  // namespace brevolt::scan
