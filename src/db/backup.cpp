#include "db/backup.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <utility>

#include <openssl/crypto.h>

#include "common/crypto.h"
#include "common/posix_io.h"
#include "db/data_dir_lock.h"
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
  SQLite::Database sql(file.TmpName(), SQLite::OPEN_READWRITE);
  sql.exec("PRAGMA journal_mode = OFF");
  sql.exec("PRAGMA synchronous = OFF");
  return sql;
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
    SQLite::Database source(database, SQLite::OPEN_READONLY, kBusyTimeoutMs);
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

// Takes the key out of the restored copy, and the sign-in sessions with it:
// a restored box starts with everyone signed out. Secure delete overwrites
// what is removed, so neither lingers in the file's free pages.
Status StripCopy(SQLite::Database& copy, KeyBytes& key, bool& has_key) {
  copy.exec("PRAGMA secure_delete = ON");
  has_key = HasTable(copy, kKeyTable);
  if (has_key) {
    SQLite::Statement rows(copy, std::string("SELECT key FROM ") + kKeyTable);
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
    copy.exec(std::string("DROP TABLE ") + kKeyTable);
  }
  if (HasTable(copy, "sessions")) copy.exec("DELETE FROM sessions");
  return {};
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
    SQLite::Database source(file, SQLite::OPEN_READONLY, kBusyTimeoutMs);
    Result<int> version = 0;
    try {
      version = CheckBackup(source, file, static_cast<int>(schema.size()));
    } catch (const std::exception& e) {
      // SQLite reads a file that is not a database as "file is not a database".
      return Error{file + " is not a corvane database: " + e.what(), ErrorKind::kInvalidInput};
    }
    if (!version) return version.error();
    report.version = *version;
    SQLite::Database copy = OpenStaged(*staged);
    if (auto ok = CopyPages(source, copy); !ok) return ok.error().Wrap("copy " + file);
    if (auto ok = StripCopy(copy, key, report.key_restored); !ok) {
      return ok.error().Wrap(file + " is damaged");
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
