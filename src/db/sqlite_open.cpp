#include "db/sqlite_open.h"

#include <sqlite3.h>

#include <stdexcept>

namespace corvane::db {

SQLite::Database OpenSqlite(const std::string& path, int flags, int busy_timeout_ms) {
  SQLite::Database sql(path, flags, busy_timeout_ms);
  sqlite3* handle = sql.getHandle();
  int defensive = 0;
  int trusted = 1;
  if (sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK ||
      sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted) != SQLITE_OK ||
      defensive != 1 || trusted != 0) {
    throw std::runtime_error(path + ": SQLite refused its defensive settings");
  }
  return sql;
}

SQLite::Database OpenStagedSqlite(const std::string& tmp_name) {
  SQLite::Database sql = OpenSqlite(tmp_name, SQLite::OPEN_READWRITE);
  // Defensive mode forbids journal_mode OFF; a journal in memory writes
  // nothing beside the file all the same.
  sql.exec("PRAGMA journal_mode = MEMORY");
  sql.exec("PRAGMA synchronous = OFF");
  return sql;
}

}  // namespace corvane::db
