// The JSON forms of the records the API answers with, members in field order.
#pragma once

#include <boost/json/value.hpp>

#include "models/hotspot_profile.h"
#include "models/router_profile.h"
#include "models/voucher.h"
#include "routeros/types.h"

namespace corvane::api {

// `password` is left out when empty, which it always is in answers.
boost::json::value ToJsonValue(const models::RouterProfile& profile);

// All five members, empty ones as "".
boost::json::value ToJsonValue(const models::HotspotProfile& profile);

// `expires_at` in the local zone; an unknown expiry is the zero instant.
boost::json::value ToJsonValue(const models::Voucher& voucher);

boost::json::value ToJsonValue(const routeros::Script& script);

}  // namespace corvane::api
