// What the database keeps of sites beyond their saved router profile: the key
// of the router each site reached last (its serial or identity, the name its
// rows in the sales ledger and its prices go by), and the sites a seller is
// bound to.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/db.h"

namespace corvane::db {

// A saved site and the key of the router it reached last ("" before its
// first connect).
struct SiteKey {
  std::int64_t id = 0;
  std::string name;
  std::string router_key;
};

// Every saved site, in ascending id order.
Result<std::vector<SiteKey>> ListSiteKeys(Database& db);
// Notes the key of the router site `id` reached; nothing when no such site.
Status SetSiteRouterKey(Database& db, std::int64_t id, const std::string& router_key);

// The sites an operator is bound to, ascending; empty: every site.
Result<std::vector<std::int64_t>> OperatorSites(Database& db, std::int64_t operator_id);
// Every operator's sites, for a listing of operators.
Result<std::map<std::int64_t, std::vector<std::int64_t>>> AllOperatorSites(Database& db);
// Replaces an operator's sites in one transaction; empty unbinds.
Status SetOperatorSites(Database& db, std::int64_t operator_id,
                        const std::vector<std::int64_t>& site_ids);

}  // namespace corvane::db
