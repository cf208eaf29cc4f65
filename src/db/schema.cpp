/*
 * Holds the ordered list of schema steps and runs those a file still lacks. Upgrade reads the
 * file's user_version, takes the write lock and reads it again, counts an unversioned file that
 * already has router_profiles as version 1, backs up a file that holds anything, then runs the
 * remaining steps in order and records the new version in the same transaction. BackUp copies
 * through its own read-only connection into a staged file that is synced and renamed into place
 * only once complete.
 */
#include "db/schema.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <exception>

#include "db/sqlite_open.h"
#include "db/staged_file.h"

namespace corvane::db {
namespace {

// Entry i takes version i to i + 1, so these six entries make 6 the latest version; a file at
// version 3 runs entries 3, 4 and 5 (settings and sales, sites, SSH host keys).
constexpr Migration kSchema[] = {
    {"router profiles",
     "CREATE TABLE IF NOT EXISTS router_profiles (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  name TEXT NOT NULL,\n"
     "  host TEXT NOT NULL,\n"
     "  port INTEGER NOT NULL DEFAULT 8728,\n"
     "  username TEXT NOT NULL,\n"
     "  password TEXT NOT NULL,\n"
     "  tls INTEGER NOT NULL DEFAULT 0\n"
     ")"},
    {"operators, sign-in sessions and the audit trail",
     "CREATE TABLE operators (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  name TEXT NOT NULL UNIQUE COLLATE NOCASE,\n"
     "  password_hash TEXT NOT NULL,\n"
     "  role TEXT NOT NULL CHECK (role IN ('admin', 'seller')),\n"
     "  created INTEGER NOT NULL,\n"
     "  disabled INTEGER NOT NULL DEFAULT 0\n"
     ");\n"
     "CREATE TABLE sessions (\n"
     "  token_hash BLOB PRIMARY KEY,\n"
     "  operator_id INTEGER NOT NULL,\n"
     "  created INTEGER NOT NULL,\n"
     "  last_used INTEGER NOT NULL\n"
     ") WITHOUT ROWID;\n"
     "CREATE INDEX sessions_by_operator ON sessions (operator_id);\n"
     "CREATE TABLE audit (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  at INTEGER NOT NULL,\n"
     "  operator TEXT NOT NULL,\n"
     "  address TEXT NOT NULL,\n"
     "  action TEXT NOT NULL,\n"
     "  detail TEXT NOT NULL DEFAULT ''\n"
     ");\n"
     "CREATE INDEX audit_by_operator ON audit (operator, id);\n"
     "CREATE INDEX audit_by_action ON audit (action, id)"},
    {"pinned router TLS certificates",
     "CREATE TABLE router_tls_pins (\n"
     "  host TEXT NOT NULL COLLATE NOCASE,\n"
     "  port INTEGER NOT NULL,\n"
     "  fingerprint TEXT NOT NULL,\n"
     "  pinned INTEGER NOT NULL,\n"
     "  PRIMARY KEY (host, port)\n"
     ") WITHOUT ROWID"},
    {"settings, profile prices and the sales ledger",
     "CREATE TABLE settings (\n"
     "  name TEXT PRIMARY KEY,\n"
     "  value TEXT NOT NULL\n"
     ") WITHOUT ROWID;\n"
     "CREATE TABLE profile_prices (\n"
     "  router TEXT NOT NULL,\n"
     "  profile TEXT NOT NULL,\n"
     "  price INTEGER NOT NULL CHECK (price >= 0),\n"
     "  PRIMARY KEY (router, profile)\n"
     ") WITHOUT ROWID;\n"
     "CREATE TABLE sales (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  code TEXT NOT NULL,\n"
     "  router TEXT NOT NULL,\n"
     "  profile TEXT NOT NULL,\n"
     "  price INTEGER,\n"
     "  validity TEXT NOT NULL,\n"
     "  expires INTEGER,\n"
     "  operator TEXT NOT NULL,\n"
     "  created INTEGER NOT NULL,\n"
     "  state TEXT NOT NULL CHECK (state IN ('pending', 'confirmed', 'failed')),\n"
     "  first_used INTEGER,\n"
     "  deleted INTEGER,\n"
     "  deleted_by TEXT,\n"
     "  gone INTEGER\n"
     ");\n"
     "CREATE INDEX sales_by_time ON sales (created);\n"
     "CREATE INDEX sales_on_router ON sales (router, code) WHERE gone IS NULL AND state != "
     "'failed'"},
    {"sites: each saved router's key, the sites a seller is bound to, the site of an audit row",
     "ALTER TABLE router_profiles ADD COLUMN router_key TEXT NOT NULL DEFAULT '';\n"
     "ALTER TABLE audit ADD COLUMN site TEXT NOT NULL DEFAULT '';\n"
     "CREATE TABLE operator_sites (\n"
     "  operator_id INTEGER NOT NULL,\n"
     "  site_id INTEGER NOT NULL,\n"
     "  PRIMARY KEY (operator_id, site_id)\n"
     ") WITHOUT ROWID;\n"
     "CREATE INDEX operator_sites_by_site ON operator_sites (site_id)"},
    {"pinned router SSH host keys",
     "CREATE TABLE router_ssh_host_keys (\n"
     "  host TEXT NOT NULL COLLATE NOCASE,\n"
     "  port INTEGER NOT NULL,\n"
     "  fingerprint TEXT NOT NULL,\n"
     "  key_type TEXT NOT NULL DEFAULT '',\n"
     "  pinned INTEGER NOT NULL,\n"
     "  PRIMARY KEY (host, port)\n"
     ") WITHOUT ROWID"},
};

// Waits out a lock held by another process, as the main connection does.
constexpr int kBusyTimeoutMs = 5000;

// SQLite reports 0 for a file that never set user_version, including a freshly created one.
int StoredVersion(SQLite::Database& sql) {
  return sql.execAndGet("PRAGMA user_version").getInt();
}

bool HasTable(SQLite::Database& sql, const char* name) {
  SQLite::Statement query(sql, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, name);
  return query.executeStep();
}

// Counts every schema object; a new empty file has none, so no backup is made of it.
bool HoldsNothing(SQLite::Database& sql) {
  return sql.execAndGet("SELECT count(*) FROM sqlite_master").getInt() == 0;
}

Error NewerThanBuild(int version, int latest, const std::string& path) {
  return Error{"database version " + std::to_string(version) +
               " is newer than this build supports (" + std::to_string(latest) + "): " + path +
               " was written by a newer corvane"};
}

// Copies the database at `path` to `path`.v<version>.bak with SQLite's online
// backup, through a read-only connection of its own: the caller holds the
// write lock, which still lets readers in and keeps writers out, so the copy
// is the last committed state whatever the journal mode. The copy is complete
// and synced before it takes its name; an older copy of the same version is
// replaced.
Status BackUp(const std::string& path, int version) {
  // For a path "store.db" at version 3 the copy is named "store.db.v3.bak".
  const std::string backup = path + ".v" + std::to_string(version) + ".bak";
  auto file = StagedFile::Create(backup);
  if (!file) return file.error().Wrap("back up database");
  try {
    SQLite::Database source = OpenSqlite(path, SQLite::OPEN_READONLY, kBusyTimeoutMs);
    // The copy is synced once, below, as a whole.
    SQLite::Database copy = OpenStagedSqlite(file->TmpName());
    SQLite::Backup pages(copy, source);
    // A page count of -1 copies all pages in one step; any result but SQLITE_DONE, busy included,
    // fails the backup, and the staged file is removed when it goes out of scope.
    if (const int rc = pages.executeStep(-1); rc != SQLITE_DONE) {
      return Error{sqlite3_errstr(rc)}.Wrap("back up database to " + backup);
    }
  } catch (const std::exception& e) {
    return Error{e.what()}.Wrap("back up database to " + backup);
  }
  // Synced before the rename, so the .bak name never points at a partial copy.
  if (auto ok = file->Sync(); !ok) return ok.error().Wrap("back up database");
  if (auto ok = file->ReplaceInto(backup); !ok) return ok.error().Wrap("back up database");
  return {};
}

}  // namespace

std::span<const Migration> Schema() {
  return kSchema;
}

Status Upgrade(SQLite::Database& sql, const std::string& path, std::span<const Migration> steps) {
  const int latest = static_cast<int>(steps.size());
  try {
    int version = StoredVersion(sql);
    // The common case of an up-to-date file returns here without taking the write lock.
    if (version == latest) return {};
    if (version > latest) return NewerThanBuild(version, latest, path);

    // IMMEDIATE takes the write lock at BEGIN, so two processes starting together cannot both run
    // the steps.
    SQLite::Transaction transaction(sql, SQLite::TransactionBehavior::IMMEDIATE);
    // Read again under the write lock: another process may have upgraded the
    // file in the meantime.
    version = StoredVersion(sql);
    if (version == latest) return {};
    if (version > latest) return NewerThanBuild(version, latest, path);
    // An unversioned file that already has the router_profiles table skips step 0.
    if (version == 0 && HasTable(sql, "router_profiles")) version = 1;
    // After the legacy adjustment the version can already equal latest, e.g. latest 1 and a legacy
    // file: then no backup is made, no step runs and only the version is written.
    if (version < latest && !HoldsNothing(sql)) {
      if (auto ok = BackUp(path, version); !ok) return ok;
    }
    for (int step = version; step < latest; ++step) {
      const Migration& migration = steps[static_cast<std::size_t>(step)];
      try {
        // exec runs every statement of a multi-statement step.
        sql.exec(std::string(migration.sql));
      } catch (const std::exception& e) {
        // The returned error leaves the transaction uncommitted, so its destructor rolls back the
        // earlier steps of this run too.
        return Error{e.what()}.Wrap("upgrade " + path + " from version " + std::to_string(version) +
                                    " to " + std::to_string(step + 1) + " (" +
                                    std::string(migration.summary) + ")");
      }
    }
    sql.exec("PRAGMA user_version = " + std::to_string(latest));
    transaction.commit();
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return {};
}

}  // namespace corvane::db
