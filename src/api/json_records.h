// The JSON forms of the records the API answers with, members in field order.
#pragma once

#include <string>

#include <boost/json/value.hpp>

#include "api/json.h"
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
// `password`, `limit_bytes_total` and `limit_uptime` only when the voucher has
// them (a password other than its code, limits above zero).
boost::json::value ToJsonValue(const models::Voucher& voucher);
// The same bytes as AppendJson(out, ToJsonValue(voucher)), written straight into
// `out`: a listing writes thousands of these, and building a JSON tree for each
// one first costs more than the text itself.
// `expiries` writes expires_at; one per answer (see RFC3339Memo).
void AppendVoucherJson(std::string& out, const models::Voucher& voucher, RFC3339Memo& expiries);

boost::json::value ToJsonValue(const routeros::Script& script);

}  // namespace corvane::api
