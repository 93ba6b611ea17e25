// A disk cache's store that refuses every write as a full disk does, while
// reads go on working: triggers added to its SQLite database from outside.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace korvane::testing {

inline void refuseWrites(const std::string& databasePath) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(databasePath.c_str(), &db), SQLITE_OK) << databasePath;
  const char* sql =
      "CREATE TRIGGER full_insert BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
      "CREATE TRIGGER full_update BEFORE UPDATE ON entries BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;";
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

}  // namespace korvane::testing
