// Running the router check: reads what the findings need from the connected
// router (its version, clock, NTP client, and the expiry script and scheduler)
// and this machine's time and zone, compares the two zones, and judges.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "common/zone_rules.h"
#include "router_check/findings.h"
#include "routeros/types.h"

namespace corvane::routeros {
class Client;
}

namespace corvane::router_check {

struct Report {
  CheckInput input;
  std::vector<Finding> findings;
  // The zone voucher expiry is to be written in: the router's, when it gives
  // other offsets than this machine's now or within a year; null otherwise.
  std::shared_ptr<const ZoneRules> expiry_zone;
};

// The state of the script from its source as the router prints it; none: no
// script of that name.
InstallState ScriptState(const std::optional<std::string_view>& source);
// The state of the scheduler entry from its attributes; none: no such entry.
InstallState SchedulerState(const std::optional<routeros::AttributeMap>& entry);

// Reads the router and judges. The router's reads fail the check ("router
// check: ..."); the tz database is read off the event loop.
boost::asio::awaitable<Result<Report>> RunCheck(routeros::Client& client);

// Only the router's clock, for the zone voucher expiry is written in (see
// Report::expiry_zone): what a connect settles before vouchers are made.
boost::asio::awaitable<Result<std::shared_ptr<const ZoneRules>>> ReadExpiryZone(
    routeros::Client& client);

}  // namespace corvane::router_check
