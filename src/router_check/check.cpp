/*
 * Gathers the router check's inputs and hands them to Evaluate. RunCheck reads the router in
 * sequence over one client (resource, clock, NTP client, expiry script, scheduler) and stops at
 * the first failed read, returning its error wrapped. It then compares the router's zone with this
 * machine's off the event loop, since the tz database is read from disk. ReadExpiryZone reuses
 * that comparison with only the clock read.
 */
#include "router_check/check.h"

#include <utility>

#include "common/blocking_pool.h"
#include "router_check/zones.h"
#include "routeros/lookup.h"
#include "routeros/scripts.h"
#include "routeros/system_facts.h"

namespace corvane::router_check {

namespace asio = boost::asio;
namespace chr = std::chrono;

namespace {

// What CompareWithLocal hands back: the zone comparison plus this machine's offset and zone name,
// all taken at the same instant.
struct Zones {
  ZoneComparison comparison;
  chr::seconds local_offset{0};
  std::optional<std::string> local_name;
};

// This machine's zone beside the router's, read from the tz database.
asio::awaitable<Zones> CompareWithLocal(routeros::RouterClock clock, chr::sys_seconds now) {
  // The clock is moved into the lambda, which owns it while RunBlocking runs it off the event
  // loop.
  auto compare = [clock = std::move(clock), now] {
    const ZoneRules local = LocalZoneRules();
    Zones out;
    out.comparison = CompareZones(clock, local, now);
    out.local_offset = local.UtcOffsetAt(now);
    out.local_name = LocalZoneName();
    return out;
  };
  co_return co_await RunBlocking(std::move(compare));
}

chr::sys_seconds NowSeconds() {
  // Truncated, not rounded, to whole seconds: 12.9 s past a minute gives 12 s.
  return chr::floor<chr::seconds>(chr::system_clock::now());
}

}  // namespace

InstallState ScriptState(const std::optional<std::string_view>& source) {
  if (!source) return InstallState::kMissing;
  return routeros::IsExpiryScriptSource(*source) ? InstallState::kSame : InstallState::kDiffers;
}

InstallState SchedulerState(const std::optional<routeros::AttributeMap>& entry) {
  if (!entry) return InstallState::kMissing;
  return routeros::IsExpirySchedulerEntry(*entry) ? InstallState::kSame : InstallState::kDiffers;
}

asio::awaitable<Result<Report>> RunCheck(routeros::Client& client) {
  Report report;
  CheckInput& in = report.input;

  auto resource = co_await routeros::ReadResource(client);
  if (!resource) co_return resource.error().Wrap("router check");
  in.router.resource = std::move(*resource);
  auto clock = co_await routeros::ReadClock(client);
  if (!clock) co_return clock.error().Wrap("router check");
  // Our clock as the router's reply arrived: the two are compared as read.
  in.local.now = NowSeconds();
  in.router.clock = std::move(*clock);
  auto ntp = co_await routeros::ReadNtpClient(client);
  if (!ntp) co_return ntp.error().Wrap("router check");
  in.router.ntp = std::move(*ntp);

  auto script = co_await routeros::FindFirst(client, "/system/script/print",
                                             "?name=" + std::string(routeros::kExpiryScriptName));
  if (!script) co_return script.error().Wrap("router check: check script");
  std::optional<std::string_view> source;
  if (script->has_value()) {
    auto it = (*script)->find("source");
    // A script that exists but has no source attribute counts as present with an empty source,
    // never as missing.
    source = it == (*script)->end() ? std::string_view() : std::string_view(it->second);
  }
  in.script = ScriptState(source);
  auto scheduler = co_await routeros::GetScheduler(client);
  if (!scheduler) co_return scheduler.error().Wrap("router check: check scheduler");
  in.scheduler = SchedulerState(*scheduler);

  // A comparison with no expiry zone means vouchers are written in this machine's time, and
  // Evaluate then reports an offset mismatch as an error rather than a warning.
  Zones zones = co_await CompareWithLocal(in.router.clock, in.local.now);
  in.local.utc_offset = zones.local_offset;
  in.local.zone_name = std::move(zones.local_name);
  in.zones_part_at = zones.comparison.zones_part_at;
  in.expiry_in_router_zone = zones.comparison.expiry_zone != nullptr;
  report.expiry_zone = std::move(zones.comparison.expiry_zone);
  report.findings = Evaluate(in);
  co_return report;
}

asio::awaitable<Result<std::shared_ptr<const ZoneRules>>> ReadExpiryZone(routeros::Client& client) {
  auto clock = co_await routeros::ReadClock(client);
  // Unlike in RunCheck, the error is returned unwrapped.
  if (!clock) co_return clock.error();
  Zones zones = co_await CompareWithLocal(std::move(*clock), NowSeconds());
  co_return std::move(zones.comparison.expiry_zone);
}

}  // namespace corvane::router_check
