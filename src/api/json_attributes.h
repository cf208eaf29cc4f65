// The JSON forms of router attribute maps and of the hotspot diagnostic
// snapshot. A router entry is free-form, so its members come out in ascending
// name order; the snapshot is a record and keeps its field order.
#pragma once

#include <boost/json/object.hpp>

#include "routeros/types.h"

namespace corvane::api {

// Every attribute as a text member; {} for an empty map.
boost::json::object ToJsonObject(const routeros::AttributeMap& attributes);

boost::json::object ToJsonObject(const routeros::HotspotDiag& diag);

}  // namespace corvane::api
