#include "db/backup.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "common/crypto.h"
#include "common/posix_io.h"
#include "db/data_dir_lock.h"
#include "db/sqlite_open.h"
#include "db/staged_file.h"

namespace corvane::db {
namespace {

// Waits out a lock held by another connection, as the server's own does.
constexpr int kBusyTimeoutMs = 5000;
// The copy needs a moment in which no write is being committed; a server that
// writes without pause still leaves such moments between its transactions.
constexpr int kCopyAttempts = 100;
constexpr int kCopyPauseMs = 50;

constexpr const char* kKeyTable = "backup_key";

// Wipes a copy of the secret key when it goes.
struct KeyBytes {
  std::string bytes;
  KeyBytes() = default;
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

bool HasTable(SQLite::Database& sql, const char* name) {
  SQLite::Statement query(sql, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, name);
  return query.executeStep();
}

// Opens the staged file as a database that only this process sees until it
// takes its name: no journal and no syncs of SQLite's own, since the whole
// file is synced once before the rename.
SQLite::Database OpenStaged(const StagedFile& file) {
  return OpenStagedSqlite(file.TmpName());
}

// Copies every page of `source` into `dest` in one step, so the copy is one
// committed state of the source: a step holds the source's read lock
// throughout, and writers wait (or, if they hold the lock first, the step is
// tried again a moment later).
Status CopyPages(SQLite::Database& source, SQLite::Database& dest) {
  SQLite::Backup pages(dest, source);
  for (int attempt = 1;; ++attempt) {
    const int rc = pages.executeStep(-1);
    if (rc == SQLITE_DONE) return {};
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt == kCopyAttempts) {
      return Error{sqlite3_errstr(rc)};
    }
    sqlite3_sleep(kCopyPauseMs);
  }
}

Status RequireFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathError("open", path, errno);
  if (!S_ISREG(st.st_mode)) return Error{path + " is not a regular file"};
  return {};
}

// Makes a backup of `database` in `file`, with `key` when it is not empty.
Status CopyInto(const std::string& database, const StagedFile& file, std::string_view key) {
  if (auto ok = RequireFile(database); !ok) return ok;
  try {
    SQLite::Database source = OpenSqlite(database, SQLite::OPEN_READONLY, kBusyTimeoutMs);
    SQLite::Database copy = OpenStaged(file);
    if (auto ok = CopyPages(source, copy); !ok) return ok;
    if (!key.empty()) {
      copy.exec(std::string("CREATE TABLE ") + kKeyTable + " (key BLOB NOT NULL)");
      SQLite::Statement insert(copy, std::string("INSERT INTO ") + kKeyTable + " (key) VALUES (?)");
      insert.bindNoCopy(1, key.data(), static_cast<int>(key.size()));
      insert.exec();
    }
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return file.Sync();
}

Result<std::string> ReadWhole(const StagedFile& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return PathError("stat", file.TmpName(), errno);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(file.fd(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("read", file.TmpName(), errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// What the backup `file` is, checked before anything of it is used: its
// schema version, which this build must know.
Result<int> CheckBackup(SQLite::Database& source, const std::string& file, int latest) {
  const int version = source.execAndGet("PRAGMA user_version").getInt();
  if (version > latest) {
    return Error{file + " has database version " + std::to_string(version) +
                     ", newer than this build supports (" + std::to_string(latest) +
                     "): it was written by a newer corvane",
                 ErrorKind::kInvalidInput};
  }
  if (!HasTable(source, "router_profiles")) {
    return Error{file + " is not a corvane database (it has no router_profiles table)",
                 ErrorKind::kInvalidInput};
  }
  SQLite::Statement check(source, "PRAGMA integrity_check");
  if (!check.executeStep() || check.getColumn(0).getString() != "ok") {
    const std::string first = check.hasRow() ? check.getColumn(0).getString() : "no answer";
    return Error{file + " fails SQLite's integrity check: " + first, ErrorKind::kInvalidInput};
  }
  return version == 0 ? 1 : version;  // files from before versions were recorded
}

// The key a backup holds, if it holds one.
Status ReadKey(SQLite::Database& source, KeyBytes& key, bool& has_key) {
  has_key = HasTable(source, kKeyTable);
  if (has_key) {
    SQLite::Statement rows(source, std::string("SELECT key FROM ") + kKeyTable);
    int count = 0;
    while (rows.executeStep()) {
      ++count;
      const SQLite::Column column = rows.getColumn(0);
      key.bytes.assign(static_cast<const char*>(column.getBlob()),
                       static_cast<std::size_t>(column.getBytes()));
    }
    if (count != 1 || key.bytes.size() != kAesGcmKeySize) {
      return Error{"its key table holds no key of " + std::to_string(kAesGcmKeySize) + " bytes",
                   ErrorKind::kInvalidInput};
    }
  }
  return {};
}

std::string Quoted(const std::string& identifier) {
  std::string out = "\"";
  for (const char c : identifier) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::vector<std::string> Names(SQLite::Database& sql, const std::string& query,
                               const std::string& arg = {}) {
  SQLite::Statement q(sql, query);
  if (!arg.empty()) q.bind(1, arg);
  std::vector<std::string> out;
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

std::vector<std::string> Columns(SQLite::Database& sql, const std::string& table) {
  return Names(sql, "SELECT name FROM pragma_table_info(?)", table);
}

void BindAs(SQLite::Statement& insert, int index, const SQLite::Column& value) {
  switch (value.getType()) {
    case SQLITE_INTEGER:
      insert.bind(index, value.getInt64());
      break;
    case SQLITE_FLOAT:
      insert.bind(index, value.getDouble());
      break;
    case SQLITE_TEXT:
      insert.bind(index, std::string(value.getText(), static_cast<std::size_t>(value.getBytes())));
      break;
    case SQLITE_BLOB:
      insert.bind(index, value.getBlob(), value.getBytes());
      break;
    default:
      insert.bind(index);
  }
}

// Fills `copy`, a fresh database of the backup's own schema version, with the
// backup's rows: of the tables and columns that version has, nothing else.
// Whatever else the file holds (triggers, views, indexes, tables or columns
// of its own) stays behind, as do the sign-in sessions: a restored box starts
// with everyone signed out. AUTOINCREMENT counters come along, so that ids
// are not handed out twice.
void CopyKnownRows(SQLite::Database& source, SQLite::Database& copy) {
  const std::vector<std::string> tables =
      Names(copy,
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
            "ESCAPE '\\' ORDER BY name");
  copy.exec("PRAGMA foreign_keys = OFF");
  SQLite::Transaction all(copy);
  for (const std::string& table : tables) {
    if (table == "sessions" || !HasTable(source, table.c_str())) continue;
    const std::vector<std::string> theirs = Columns(source, table);
    std::vector<std::string> columns;
    for (const std::string& c : Columns(copy, table)) {
      if (std::find(theirs.begin(), theirs.end(), c) != theirs.end()) columns.push_back(c);
    }
    if (columns.empty()) continue;
    std::string list;
    std::string marks;
    for (const std::string& c : columns) {
      list += (list.empty() ? "" : ", ") + Quoted(c);
      marks += marks.empty() ? "?" : ", ?";
    }
    std::string select = "SELECT ";
    select.append(list).append(" FROM ").append(Quoted(table));
    std::string insert_sql = "INSERT INTO ";
    insert_sql.append(Quoted(table)).append(" (").append(list).append(") VALUES (");
    insert_sql.append(marks).append(")");
    SQLite::Statement rows(source, select);
    SQLite::Statement insert(copy, insert_sql);
    while (rows.executeStep()) {
      for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        BindAs(insert, i + 1, rows.getColumn(i));
      }
      insert.exec();
      insert.reset();
    }
  }
  if (HasTable(source, "sqlite_sequence") && HasTable(copy, "sqlite_sequence")) {
    SQLite::Statement counters(source, "SELECT name, seq FROM sqlite_sequence");
    SQLite::Statement forget(copy, "DELETE FROM sqlite_sequence WHERE name = ?");
    SQLite::Statement keep(copy, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
    while (counters.executeStep()) {
      const std::string name = counters.getColumn(0).getString();
      if (std::find(tables.begin(), tables.end(), name) == tables.end()) continue;
      forget.bind(1, name);
      forget.exec();
      forget.reset();
      keep.bind(1, name);
      keep.bind(2, counters.getColumn(1).getInt64());
      keep.exec();
      keep.reset();
    }
  }
  all.commit();
}

// The journal files of the database being replaced: SQLite would take a
// journal left by a server that died mid-write for the new file's own and
// roll it back into it.
Status RemoveJournals(const std::string& database) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string path = database + suffix;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
  }
  return {};
}

}  // namespace

Status WriteBackup(const std::string& database, const std::string& dest, std::string_view key) {
  auto file = StagedFile::Create(dest);
  if (!file) return file.error().Wrap("back up database");
  if (auto ok = CopyInto(database, *file, key); !ok) {
    return ok.error().Wrap("back up database to " + dest);
  }
  if (auto ok = file->ReplaceInto(dest); !ok) return ok.error().Wrap("back up database");
  return {};
}

Result<std::string> BackupBytes(const std::string& database) {
  // Named after the database, so that a start sweeps it away should this
  // process die before it removes the file itself.
  auto file = StagedFile::Create(database + ".backup");
  if (!file) return file.error().Wrap("back up database");
  if (auto ok = CopyInto(database, *file, {}); !ok) return ok.error().Wrap("back up database");
  auto bytes = ReadWhole(*file);
  if (!bytes) return bytes.error().Wrap("back up database");
  return bytes;
}

Result<RestoreReport> RestoreBackup(const DataPaths& paths, const std::string& file,
                                    std::span<const Migration> schema) {
  auto lock = DataDirLock::Exclusive(paths);
  if (!lock) return lock.error();
  if (auto ok = RequireFile(file); !ok) return ok.error().As(ErrorKind::kInvalidInput);

  auto staged = StagedFile::Create(paths.database);
  if (!staged) return staged.error();
  RestoreReport report;
  KeyBytes key;
  try {
    SQLite::Database source = OpenSqlite(file, SQLite::OPEN_READONLY, kBusyTimeoutMs);
    Result<int> version = 0;
    try {
      version = CheckBackup(source, file, static_cast<int>(schema.size()));
    } catch (const std::exception& e) {
      // SQLite reads a file that is not a database as "file is not a database".
      return Error{file + " is not a corvane database: " + e.what(), ErrorKind::kInvalidInput};
    }
    if (!version) return version.error();
    report.version = *version;
    if (auto ok = ReadKey(source, key, report.key_restored); !ok) {
      return ok.error().Wrap(file + " is damaged");
    }
    SQLite::Database copy = OpenStaged(*staged);
    const std::span<const Migration> its_schema =
        schema.first(static_cast<std::size_t>(report.version));
    if (auto ok = Upgrade(copy, staged->TmpName(), its_schema); !ok) {
      return ok.error().Wrap("restore " + file);
    }
    try {
      CopyKnownRows(source, copy);
    } catch (const std::exception& e) {
      return Error{file + " does not fit corvane's tables: " + e.what(), ErrorKind::kInvalidInput};
    }
  } catch (const std::exception& e) {
    return Error{e.what()}.Wrap("restore " + file);
  }
  if (auto ok = staged->Sync(); !ok) return ok.error();

  std::optional<StagedFile> staged_key;
  if (report.key_restored) {
    auto key_file = StagedFile::Create(paths.secret_key);
    if (!key_file) return key_file.error();
    if (auto ok = WriteAll(key_file->fd(), key.bytes); !ok) {
      return ok.error().Wrap("write " + key_file->TmpName());
    }
    if (auto ok = key_file->Sync(); !ok) return ok.error();
    staged_key.emplace(std::move(*key_file));
  }

  if (auto ok = RemoveJournals(paths.database); !ok) return ok.error();
  if (auto ok = staged->ReplaceInto(paths.database); !ok) return ok.error();
  if (staged_key) {
    if (auto ok = staged_key->ReplaceInto(paths.secret_key); !ok) return ok.error();
  }
  return report;
}

}  // namespace corvane::db
