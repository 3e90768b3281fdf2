// The catalog's tests: a fixture tree with a catalog beside it, and what
// they read back from a scan's rows and from the catalog's database.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "scan/scan_test_support.h"

namespace brevolt::scan {

namespace fs = std::filesystem;

// SQLite takes file names in UTF-8 on every system.
inline std::string SqliteName(const fs::path& file) {
  return platform::NativeToUtf8(file.native());
}

// Text with '/' for the system's separator, as the catalog spells paths;
// and back, so that a test spells its expectations once.
inline std::string Native(std::string text) {
  std::replace(text.begin(), text.end(), '/',
               static_cast<char>(platform::kPathSeparator));
  return text;
}
inline std::string Portable(std::string text) {
  std::replace(text.begin(), text.end(),
               static_cast<char>(platform::kPathSeparator), '/');
  return text;
}

inline std::vector<nlohmann::json> Rows(const std::string& text) {
  std::vector<nlohmann::json> rows;
  for (const std::string& line : Lines(text)) {
    rows.push_back(nlohmann::json::parse(line));
  }
  return rows;
}

// The rows by path, without the catalog's marks: what any run must agree on.
inline std::map<std::string, nlohmann::json> Verdicts(const std::string& text) {
  std::map<std::string, nlohmann::json> byPath;
  for (nlohmann::json row : Rows(text)) {
    row.erase("cached");
    row.erase("newly_damaged");
    byPath[row["path"].get<std::string>()] = row;
  }
  return byPath;
}

inline std::set<std::string> PathsWhere(const std::string& text,
                                        const char* key) {
  std::set<std::string> paths;
  for (const nlohmann::json& row : Rows(text)) {
    if (row.value(key, false)) paths.insert(row["path"].get<std::string>());
  }
  return paths;
}

// The paths of the rows reporting a file missing.
inline std::set<std::string> MissingPaths(const std::string& text) {
  std::set<std::string> paths;
  for (const nlohmann::json& row : Rows(text)) {
    if (row["status"] == "missing")
      paths.insert(row["path"].get<std::string>());
  }
  return paths;
}

// A damaged file whose deep findings measure the loss, for --deep rows.
inline std::string Truncated() {
  return test::Riff(test::Chunk("fmt ", test::PcmFormat()) +
                    test::ChunkHeader("data", 4000) + std::string(1000, 'a'));
}

// A tree of passing and damaged files in three folders, and a catalog
// beside it (never inside the walked tree).
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"a.wav", "b.wav", "takes/c.wav", "takes/d.wav", "takes/old/e.wav"}) {
      tree_.Write(name, test::ValidWav());
    }
    tree_.Write("takes/cut.wav", Truncated());
    tree_.Write("bad.wav", "RIFX and nothing more than that, at all.");
  }
  std::string Root() const { return tree_.path().string(); }
  std::string File(const char* name) const {
    return (tree_.path() / fs::path(name).make_preferred()).string();
  }
  Outcome Catalogued(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-q", "-j4", "-f", "jsonl", "--all", "--catalog",
                               catalog_.string()});
    args.push_back(Root());
    return Scan(args);
  }
  Outcome Plain(std::vector<std::string> args = {}) const {
    args.insert(args.begin(), {"-q", "-f", "jsonl", "--all"});
    args.push_back(Root());
    return Scan(args);
  }

  TempDir tree_;
  TempDir work_;
  fs::path catalog_ = work_.path() / "catalog.db";
};

// Rows of a query on the catalog, each row's columns joined by '|'.
inline std::vector<std::string> Query(const fs::path& file,
                                      const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_open(SqliteName(file).c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK) {
    while (sqlite3_step(query) == SQLITE_ROW) {
      std::string row;
      for (int at = 0; at < sqlite3_column_count(query); ++at) {
        if (at > 0) row += '|';
        const auto* text = sqlite3_column_text(query, at);
        row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(std::move(row));
    }
  }
  EXPECT_NE(query, nullptr) << sqlite3_errmsg(db);
  sqlite3_finalize(query);
  sqlite3_close(db);
  return rows;
}

// Writes `bytes` over the catalog's file at `offset`.
inline void Overwrite(const fs::path& file, std::streamoff offset,
                      const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void Sql(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(SqliteName(file).c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

inline std::vector<std::string> FolderKeys(const fs::path& file) {
  std::vector<std::string> keys;
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_open(SqliteName(file).c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT path FROM folders", -1, &query, nullptr) ==
          SQLITE_OK) {
    while (sqlite3_step(query) == SQLITE_ROW) {
      keys.emplace_back(
          static_cast<const char*>(sqlite3_column_blob(query, 0)),
          static_cast<std::size_t>(sqlite3_column_bytes(query, 0)));
    }
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return keys;
}

}  // namespace brevolt::scan
