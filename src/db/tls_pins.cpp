/*
 * Reads and writes the router_tls_pins table, one row per host and port, through prepared SQLite
 * statements. Each function catches any exception the SQLite wrapper throws and returns it as an
 * Error carrying its message, so no exception escapes to the caller.
 */
#include "db/tls_pins.h"

#include <SQLiteCpp/Statement.h>

#include <exception>

namespace corvane::db {

Result<std::optional<std::string>> GetTlsPin(Database& db, std::string_view host, int port) {
  try {
    SQLite::Statement query(db.Sql(),
                            "SELECT fingerprint FROM router_tls_pins WHERE host = ? AND port = ?");
    query.bind(1, std::string(host));
    query.bind(2, port);
    // No row means success with an empty optional, which is distinct from a failed query.
    if (!query.executeStep()) return std::optional<std::string>();
    return std::optional<std::string>(query.getColumn(0).getString());
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

Status SetTlsPin(Database& db, std::string_view host, int port, std::string_view fingerprint,
                 std::int64_t at) {
  try {
    // An upsert: a new address inserts a row, and an existing one takes the new fingerprint and
    // time. Its host text is rewritten too, so the row keeps whichever spelling of the host was
    // pinned last.
    SQLite::Statement upsert(db.Sql(),
                             "INSERT INTO router_tls_pins (host, port, fingerprint, pinned) "
                             "VALUES (?, ?, ?, ?) ON CONFLICT (host, port) DO UPDATE SET "
                             "host = excluded.host, fingerprint = excluded.fingerprint, "
                             "pinned = excluded.pinned");
    upsert.bind(1, std::string(host));
    upsert.bind(2, port);
    upsert.bind(3, std::string(fingerprint));
    upsert.bind(4, at);
    upsert.exec();
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return {};
}

}  // namespace corvane::db
