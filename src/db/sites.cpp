/*
 * Reads and writes the site data kept beside router profiles: each profile row's router_key and
 * the operator_sites table binding operators to profile ids. Each call is a single statement
 * except SetOperatorSites, which clears and refills one operator's rows in one transaction.
 */
#include "db/sites.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <exception>
#include <utility>

namespace corvane::db {

// router_key is "" on rows written before the sites schema step, through that step's column
// default.
Result<std::vector<SiteKey>> ListSiteKeys(Database& db) {
  try {
    SQLite::Statement query(db.Sql(),
                            "SELECT id, name, router_key FROM router_profiles ORDER BY id");
    std::vector<SiteKey> sites;
    while (query.executeStep()) {
      sites.push_back({.id = query.getColumn(0).getInt64(),
                       .name = query.getColumn(1).getString(),
                       .router_key = query.getColumn(2).getString()});
    }
    return sites;
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

// The "router_key != ?" guard makes writing the key a row already holds change no row; an id with
// no row also changes nothing, and both still succeed.
Status SetSiteRouterKey(Database& db, std::int64_t id, const std::string& router_key) {
  try {
    SQLite::Statement update(db.Sql(),
                             "UPDATE router_profiles SET router_key = ? WHERE id = ? AND "
                             "router_key != ?");
    update.bind(1, router_key);
    update.bind(2, id);
    update.bind(3, router_key);
    update.exec();
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return {};
}

Result<std::vector<std::int64_t>> OperatorSites(Database& db, std::int64_t operator_id) {
  try {
    SQLite::Statement query(
        db.Sql(), "SELECT site_id FROM operator_sites WHERE operator_id = ? ORDER BY site_id");
    query.bind(1, operator_id);
    std::vector<std::int64_t> ids;
    while (query.executeStep()) ids.push_back(query.getColumn(0).getInt64());
    return ids;
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

// The ORDER BY keeps each operator's vector ascending; operators with no bindings are absent from
// the map.
Result<std::map<std::int64_t, std::vector<std::int64_t>>> AllOperatorSites(Database& db) {
  try {
    SQLite::Statement query(db.Sql(),
                            "SELECT operator_id, site_id FROM operator_sites "
                            "ORDER BY operator_id, site_id");
    std::map<std::int64_t, std::vector<std::int64_t>> out;
    while (query.executeStep()) {
      out[query.getColumn(0).getInt64()].push_back(query.getColumn(1).getInt64());
    }
    return out;
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

Status SetOperatorSites(Database& db, std::int64_t operator_id,
                        const std::vector<std::int64_t>& site_ids) {
  try {
    // A throw before commit rolls back, so the operator keeps the old bindings rather than none.
    SQLite::Transaction transaction(db.Sql());
    SQLite::Statement clear(db.Sql(), "DELETE FROM operator_sites WHERE operator_id = ?");
    clear.bind(1, operator_id);
    clear.exec();
    // OR IGNORE drops repeats in site_ids, e.g. {3, 3, 5} stores 3 and 5; ids are not checked
    // against router_profiles.
    SQLite::Statement insert(db.Sql(),
                             "INSERT OR IGNORE INTO operator_sites (operator_id, site_id) "
                             "VALUES (?, ?)");
    for (const std::int64_t id : site_ids) {
      insert.bind(1, operator_id);
      insert.bind(2, id);
      insert.exec();
      // Reset lets the prepared statement run again with the next pair of bindings.
      insert.reset();
    }
    transaction.commit();
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  return {};
}

}  // namespace corvane::db
