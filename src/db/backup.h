// Copies of the database to keep elsewhere, and putting one back.
//
// A backup is an ordinary SQLite file: the committed state of the database
// copied page by page with SQLite's online backup API, so it can be taken
// while a server writes. Router passwords in it stay sealed as they are
// stored; the key that opens them (secret.key) is not in it, unless it is
// asked for: then the copy also holds the table
//
//   backup_key (key BLOB NOT NULL)    -- one row: the 32 bytes of secret.key
//
// and the file is as secret as the key. A restore takes the key out of the
// table again, so the restored database never holds it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/data_paths.h"
#include "db/schema.h"

namespace corvane::db {

// Writes a backup of the database file `database` to `dest`, replacing any file
// there. The file is made under a temporary name beside `dest` with mode 0600
// from the start, synced, and only then renamed to `dest`, so `dest` never
// names half a backup. A non-empty `key` goes into the backup_key table.
Status WriteBackup(const std::string& database, const std::string& dest, std::string_view key = {});

// A backup of the database file `database` (without the key), as bytes: made
// in a temporary file beside the database, read back and removed. Blocks for
// as long as the copy takes; callers on the event loop run it on a pool.
Result<std::string> BackupBytes(const std::string& database);

struct RestoreReport {
  int version = 0;            // the restored file's schema version
  bool key_restored = false;  // the backup held a key, which is now secret.key
};

// Puts the backup `file` in place of the database in `paths`, while nothing
// else uses the data directory (a running server is a conflict error).
//
// Refused, with the database left alone: a file that is not an SQLite
// database, one without corvane's tables, one whose schema version is newer
// than the last of `schema`, one that fails SQLite's integrity check, and one
// whose key table is damaged. The copy put in place has no sign-in sessions
// (everyone signs in again) and no key table; a key the backup held replaces
// secret.key (mode 0600), and without one secret.key stays as it is. Database
// and key are each complete and synced before they take their names. A file
// of an older version is upgraded by the next start, as any older file is.
Result<RestoreReport> RestoreBackup(const DataPaths& paths, const std::string& file,
                                    std::span<const Migration> schema = Schema());

}  // namespace corvane::db
