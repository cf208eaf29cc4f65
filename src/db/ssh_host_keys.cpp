/*
 * Reads and writes the router_ssh_host_keys table, one pin per host and port, with host compared
 * through the column's NOCASE collation. SetSshHostKey replaces any pin for the address;
 * AddSshHostKeys only fills addresses that have none, in one transaction, and counts what it
 * added.
 */
#include "db/ssh_host_keys.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <exception>

namespace corvane::db {

// NOCASE lets "Router.LAN" find a pin stored as "router.lan"; the host comes back as stored.
Result<std::optional<SshHostKeyPin>> GetSshHostKey(Database& db, std::string_view host, int port) {
  try {
    SQLite::Statement query(db.Sql(),
                            "SELECT host, port, fingerprint, key_type FROM router_ssh_host_keys "
                            "WHERE host = ? AND port = ?");
    query.bind(1, std::string(host));
    query.bind(2, port);
    if (!query.executeStep()) return std::optional<SshHostKeyPin>();
    return std::optional<SshHostKeyPin>(SshHostKeyPin{
        .host = query.getColumn(0).getString(),
        .port = query.getColumn(1).getInt(),
        .fingerprint = query.getColumn(2).getString(),
        .key_type = query.getColumn(3).getString(),
    });
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

// Setting host from excluded makes the stored spelling follow the newest pin's case, since the
// conflict match ignores it.
Status SetSshHostKey(Database& db, const SshHostKeyPin& pin, std::int64_t at) {
  try {
    SQLite::Statement upsert(db.Sql(),
                             "INSERT INTO router_ssh_host_keys (host, port, fingerprint, "
                             "key_type, pinned) VALUES (?, ?, ?, ?, ?) ON CONFLICT (host, port) "
                             "DO UPDATE SET host = excluded.host, fingerprint = "
                             "excluded.fingerprint, key_type = excluded.key_type, pinned = "
                             "excluded.pinned");
    upsert.bind(1, pin.host);
    upsert.bind(2, pin.port);
    upsert.bind(3, pin.fingerprint);
    upsert.bind(4, pin.key_type);
    upsert.bind(5, at);
    upsert.exec();
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return {};
}

Result<int> AddSshHostKeys(Database& db, std::span<const SshHostKeyPin> pins, std::int64_t at) {
  int added = 0;
  try {
    // IMMEDIATE takes the write lock at the start, so no other writer slips in between the checks
    // of this batch.
    SQLite::Transaction transaction(db.Sql(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement insert(db.Sql(),
                             "INSERT INTO router_ssh_host_keys (host, port, fingerprint, "
                             "key_type, pinned) VALUES (?, ?, ?, ?, ?) ON CONFLICT (host, port) "
                             "DO NOTHING");
    for (const SshHostKeyPin& pin : pins) {
      insert.bind(1, pin.host);
      insert.bind(2, pin.port);
      insert.bind(3, pin.fingerprint);
      insert.bind(4, pin.key_type);
      insert.bind(5, at);
      // exec gives 1 for an inserted row and 0 when DO NOTHING skipped one, e.g. three pins, two
      // for the same new address, on an empty table count 2.
      added += insert.exec();
      insert.reset();
    }
    transaction.commit();
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return added;
}

}  // namespace corvane::db
