// Saved router profiles. Passwords are stored sealed with the database's secret
// key and come back out only through GetRouterProfile.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "db/db.h"
#include "models/router_profile.h"

namespace corvane::db {

// All profiles in ascending id order, passwords empty.
Result<std::vector<models::RouterProfile>> ListRouterProfiles(Database& db);

// Stores `profile` (its `id` is ignored) and returns it with the new `id` and the
// password emptied.
Result<models::RouterProfile> CreateRouterProfile(Database& db, models::RouterProfile profile);

// Changes the profile `profile.id`: name, address, login and TLS; an empty
// password keeps the stored one. Returns it as stored, the password emptied;
// kNotFound "profile not found" when there is no such profile.
Result<models::RouterProfile> UpdateRouterProfile(Database& db, models::RouterProfile profile);

// Deletes the profile and unbinds the sellers bound to its site, in one
// transaction. Deleting an id that does not exist succeeds.
Status DeleteRouterProfile(Database& db, int64_t id);

// The full profile, password included; an error when no row has `id`.
Result<models::RouterProfile> GetRouterProfile(Database& db, int64_t id);

}  // namespace corvane::db
