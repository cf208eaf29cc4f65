// The local store: the per-user data directory, the SQLite file of saved router
// profiles and the key that seals router passwords at rest.
#pragma once

#include <SQLiteCpp/Database.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/data_paths.h"
#include "db/schema.h"

namespace corvane::db {

// The open database for the life of the process. One SQLite connection in
// serialized mode is shared by all requests: every operation is one statement,
// so SQLite's own connection mutex is all the locking needed, at the price of
// requests queueing on it rather than running side by side.
class Database {
 public:
  Database(SQLite::Database sql, std::string secret_key);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  Database(Database&&) = delete;
  Database& operator=(Database&&) = delete;

  SQLite::Database& Sql() { return sql_; }
  // AES-256 key for the password column; 32 bytes.
  std::string_view SecretKey() const { return secret_key_; }

 private:
  SQLite::Database sql_;
  std::string secret_key_;
};

// Opens (creating if missing, mode 0600) the database, brought to the last
// version of `schema` (see Upgrade), and loads or creates the secret key. The
// data directory is created with missing parents at mode 0700 when absent.
// Tests pass a longer `schema` to try out upgrades.
Result<std::unique_ptr<Database>> Init(const DataPaths& paths,
                                       std::span<const Migration> schema = Schema());

// Creates the data directory `dir` with its missing parents at mode 0700; an
// existing directory is left as it is.
Status CreateDataDir(const std::string& dir);

// The secret key in `path`: a regular file of exactly 32 bytes.
Result<std::string> ReadSecretKey(const std::string& path);

// Deletes the database and creates it again, empty, at the latest version. The
// secret key is kept.
Status Refresh(const DataPaths& paths);

}  // namespace corvane::db
