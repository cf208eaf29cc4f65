// Prices of hotspot user profiles. RouterOS has no price field, so corvane
// keeps them, keyed by the router (its serial number or identity, see
// routeros::ReadRouterKey, so that a router keeps its prices when its address
// changes) and the profile's name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/result.h"

namespace corvane::db {
class Database;
}

namespace corvane::sales {

// Profile name to price in minor units (money.h).
using PriceList = std::map<std::string, std::int64_t>;

Result<PriceList> ReadPrices(db::Database& db, const std::string& router);
// Sets the price of `profile` on `router`, or clears it when none. A price
// below 0 or above kMaxPrice is an invalid-input error.
Status SetPrice(db::Database& db, const std::string& router, const std::string& profile,
                std::optional<std::int64_t> price);

}  // namespace corvane::sales
