/*
 * Stores and reads per-router prices of hotspot profiles in the profile_prices table. ReadPrices
 * returns every price of one router as a map keyed by profile name; SetPrice inserts, replaces or
 * deletes one router/profile row. Both turn database exceptions into errors prefixed with the
 * operation.
 */
#include "sales/prices.h"

#include <SQLiteCpp/Statement.h>

#include <exception>

#include "db/db.h"
#include "sales/money.h"

namespace corvane::sales {

Result<PriceList> ReadPrices(db::Database& db, const std::string& router) {
  try {
    SQLite::Statement q(db.Sql(), "SELECT profile, price FROM profile_prices WHERE router = ?");
    q.bind(1, router);
    // A router with no rows gives an empty list, not an error.
    PriceList out;
    while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getInt64();
    return out;
  } catch (const std::exception& e) {
    return Error{std::string("read prices: ") + e.what()};
  }
}

Status SetPrice(db::Database& db, const std::string& router, const std::string& profile,
                std::optional<std::int64_t> price) {
  // The bounds are inclusive: 0 and kMaxPrice are both accepted. The check runs before any
  // database work, so a bad price never touches the table.
  if (price && (*price < 0 || *price > kMaxPrice)) {
    return Error{"price must be between 0 and " + std::to_string(kMaxPrice),
                 ErrorKind::kInvalidInput};
  }
  try {
    // No price means delete; deleting a row that does not exist succeeds as well.
    if (!price) {
      SQLite::Statement del(db.Sql(),
                            "DELETE FROM profile_prices WHERE router = ? AND profile = ?");
      del.bind(1, router);
      del.bind(2, profile);
      del.exec();
      return {};
    }
    // The upsert relies on (router, profile) being unique in the table, so a second price for the
    // same pair replaces the first.
    SQLite::Statement put(db.Sql(),
                          "INSERT INTO profile_prices (router, profile, price) VALUES (?, ?, ?) "
                          "ON CONFLICT (router, profile) DO UPDATE SET price = excluded.price");
    put.bind(1, router);
    put.bind(2, profile);
    put.bind(3, *price);
    put.exec();
    return {};
  } catch (const std::exception& e) {
    return Error{std::string("set price: ") + e.what()};
  }
}

}  // namespace corvane::sales
