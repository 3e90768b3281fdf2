// SQLite's C API as the catalog uses it: a prepared statement that binds
// and resets, and a column's bytes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/catalog.h"

namespace brevolt::catalog {

// One prepared statement, reset for every use.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql) {
    // A length of -1 reads `sql` up to its terminating NUL. The persistent flag tells SQLite the
    // statement will be reused many times.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_,
                           nullptr) != SQLITE_OK) {
      throw CatalogError(sqlite3_errmsg(db));
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // The moved-from object keeps null, and finalizing null does nothing, so its destructor has no
  // effect.
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) {
    other.stmt_ = nullptr;
  }
  Statement& operator=(Statement&& other) noexcept {
    // The old statement passes to `other` and is finalized when `other` is destroyed.
    std::swap(stmt_, other.stmt_);
    return *this;
  }
  ~Statement() { sqlite3_finalize(stmt_); }

  sqlite3_stmt* operator*() const { return stmt_; }
  // Clearing the bindings as well means a parameter left unbound in the next use is NULL, not the
  // value from the last use.
  void Reset() const {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  void Blob(int at, std::string_view bytes) const {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end once the call returns.
    sqlite3_bind_blob64(stmt_, at, bytes.data(), bytes.size(),
                        SQLITE_TRANSIENT);
  }
  void Text(int at, std::string_view text) const {
    sqlite3_bind_text64(stmt_, at, text.data(), text.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
  }
  void Int(int at, std::int64_t value) const {
    sqlite3_bind_int64(stmt_, at, value);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string ColumnBytes(sqlite3_stmt* stmt, int column) {
  const auto* bytes =
      static_cast<const char*>(sqlite3_column_blob(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  // A NULL column or an empty blob gives a null pointer, and then an empty string.
  return bytes == nullptr ? std::string() : std::string(bytes, size);
}

}  // namespace brevolt::catalog
