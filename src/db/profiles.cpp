/*
 * Stores and reads saved router profiles on the shared connection, sealing each password with the
 * database's secret key on the way in and opening it only when one profile is fetched in full.
 * Create and Update seal before any statement runs, so a sealing failure writes nothing, and both
 * hand the profile back with its password cleared. Deleting a profile also drops the seller
 * bindings that name it, in one transaction. A thrown database error comes back as an Error
 * holding its text.
 */
#include "db/profiles.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "common/crypto.h"

namespace corvane::db {
namespace {

// Marks a sealed password: the prefix, then base64 of nonce | ciphertext | tag.
// Values without it were written as plain text by older files and are read as
// they are. The prefix is also the authenticated data, binding the ciphertext
// to this format version.
constexpr std::string_view kSealedPrefix = "enc:v1:";

// The prefix is passed as the authenticated data and then prepended to the base64 of the sealed
// bytes, so every sealed value, even of an empty password, is non-empty and starts with the
// prefix.
Result<std::string> SealPassword(std::string_view key, std::string_view password) {
  auto sealed = SealAesGcm(key, password, kSealedPrefix);
  if (!sealed) return sealed.error().Wrap("encrypt password");
  return std::string(kSealedPrefix) + Base64Encode(*sealed);
}

// A value without the prefix is returned unchanged as plain text; with it, a bad base64 body or a
// body that OpenAesGcm rejects comes back as an error wrapped "decrypt password", never as text.
Result<std::string> OpenPassword(std::string_view key, std::string_view stored) {
  if (!stored.starts_with(kSealedPrefix)) return std::string(stored);
  auto sealed = Base64Decode(stored.substr(kSealedPrefix.size()));
  if (!sealed) return sealed.error().Wrap("decrypt password");
  auto plain = OpenAesGcm(key, *sealed, kSealedPrefix);
  if (!plain) return plain.error().Wrap("decrypt password");
  return plain;
}

// Holds the connection's own mutex so that no other statement on the shared
// connection runs between an INSERT and the read of its row id.
class ConnectionLock {
 public:
  // The connection mutex SQLite hands out is recursive, so the statements this thread runs while
  // holding it still get in.
  explicit ConnectionLock(SQLite::Database& db) : mutex_(sqlite3_db_mutex(db.getHandle())) {
    sqlite3_mutex_enter(mutex_);
  }
  ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// The kNotFound error GetRouterProfile gives for an id with no row.
Error NoRows() {
  return Error{"sql: no rows in result set", ErrorKind::kNotFound};
}

}  // namespace

// The password column is not selected, so every listed profile carries an empty password; tls is
// read as an integer and any nonzero value is true.
Result<std::vector<models::RouterProfile>> ListRouterProfiles(Database& db) {
  try {
    SQLite::Statement query(db.Sql(),
                            "SELECT id, name, host, port, username, tls FROM router_profiles "
                            "ORDER BY id");
    std::vector<models::RouterProfile> profiles;
    while (query.executeStep()) {
      models::RouterProfile p;
      p.id = query.getColumn(0).getInt64();
      p.name = query.getColumn(1).getString();
      p.host = query.getColumn(2).getString();
      p.port = query.getColumn(3).getInt();
      p.username = query.getColumn(4).getString();
      p.tls = query.getColumn(5).getInt64() != 0;
      profiles.push_back(std::move(p));
    }
    return profiles;
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

Result<models::RouterProfile> CreateRouterProfile(Database& db, models::RouterProfile profile) {
  // Sealed before the statement is prepared, so a failure here leaves the table untouched.
  auto stored_password = SealPassword(db.SecretKey(), profile.password);
  if (!stored_password) return stored_password.error();
  try {
    SQLite::Statement insert(db.Sql(),
                             "INSERT INTO router_profiles (name, host, port, username, password, "
                             "tls) VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(1, profile.name);
    insert.bind(2, profile.host);
    insert.bind(3, profile.port);
    insert.bind(4, profile.username);
    insert.bind(5, *stored_password);
    insert.bind(6, profile.tls ? 1 : 0);
    {
      // Without the lock, another request's INSERT on the shared connection could run between exec
      // and getLastInsertRowid, which would then return that other row's id.
      ConnectionLock lock(db.Sql());
      insert.exec();
      profile.id = db.Sql().getLastInsertRowid();
    }
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  // Cleared so the caller never receives the plain password back from a write.
  profile.password.clear();
  return profile;
}

Result<models::RouterProfile> UpdateRouterProfile(Database& db, models::RouterProfile profile) {
  std::string stored_password;
  // An empty password leaves stored_password empty, which the CASE below reads as "keep the stored
  // column"; a non-empty one always seals to a non-empty value, so the two cannot be confused.
  if (!profile.password.empty()) {
    auto sealed = SealPassword(db.SecretKey(), profile.password);
    if (!sealed) return sealed.error();
    stored_password = std::move(*sealed);
  }
  try {
    SQLite::Statement update(
        db.Sql(),
        "UPDATE router_profiles SET name = ?, host = ?, port = ?, username = ?, "
        "tls = ?, password = CASE WHEN ? = '' THEN password ELSE ? END "
        "WHERE id = ?");
    update.bind(1, profile.name);
    update.bind(2, profile.host);
    update.bind(3, profile.port);
    update.bind(4, profile.username);
    update.bind(5, profile.tls ? 1 : 0);
    // Parameters 6 and 7 carry the same value: 6 is tested against '' and 7 is the new column
    // value.
    update.bind(6, stored_password);
    update.bind(7, stored_password);
    update.bind(8, profile.id);
    // SQLite counts each row the WHERE matches even when no value changes, so 0 here only means no
    // row has this id.
    if (update.exec() == 0) return Error{"profile not found", ErrorKind::kNotFound};
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  profile.password.clear();
  return profile;
}

Status DeleteRouterProfile(Database& db, int64_t id) {
  try {
    // If either delete throws, the transaction is rolled back when it goes out of scope
    // uncommitted, so bindings are never dropped without their profile; site_id in operator_sites
    // holds a profile id.
    SQLite::Transaction transaction(db.Sql());
    SQLite::Statement unbind(db.Sql(), "DELETE FROM operator_sites WHERE site_id = ?");
    unbind.bind(1, id);
    unbind.exec();
    SQLite::Statement del(db.Sql(), "DELETE FROM router_profiles WHERE id = ?");
    del.bind(1, id);
    del.exec();
    transaction.commit();
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return {};
}

Result<models::RouterProfile> GetRouterProfile(Database& db, int64_t id) {
  models::RouterProfile p;
  std::string stored_password;
  try {
    SQLite::Statement query(db.Sql(),
                            "SELECT id, name, host, port, username, password, tls FROM "
                            "router_profiles WHERE id = ?");
    query.bind(1, id);
    // No row for the id gives NoRows, a kNotFound error.
    if (!query.executeStep()) return NoRows();
    p.id = query.getColumn(0).getInt64();
    p.name = query.getColumn(1).getString();
    p.host = query.getColumn(2).getString();
    p.port = query.getColumn(3).getInt();
    p.username = query.getColumn(4).getString();
    stored_password = query.getColumn(5).getString();
    p.tls = query.getColumn(6).getInt64() != 0;
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  // Legacy plain-text values pass through OpenPassword as they are; a sealed value that fails to
  // open fails the whole fetch.
  auto password = OpenPassword(db.SecretKey(), stored_password);
  if (!password) return password.error();
  p.password = std::move(*password);
  return p;
}

}  // namespace corvane::db
