// How this program opens SQLite files: every connection with SQLite's
// defensive mode on and the schema untrusted, so that a file from elsewhere
// (a backup being restored, a database someone edited) cannot make its
// schema run functions with side effects or let ordinary SQL corrupt the
// file.
#pragma once

#include <SQLiteCpp/Database.h>

#include <string>

namespace corvane::db {

// As SQLite::Database(path, flags, busy_timeout_ms), hardened; throws as it
// does.
SQLite::Database OpenSqlite(const std::string& path, int flags, int busy_timeout_ms = 0);

// A file that no other connection sees until it takes its name (see
// staged_file.h): read and written, with the rollback journal kept in memory
// and no syncs of SQLite's own, since the whole file is synced once before
// the rename.
SQLite::Database OpenStagedSqlite(const std::string& tmp_name);

}  // namespace corvane::db
