// The router check: what may make vouchers expire at the wrong time on the
// connected router, and the fixes an admin can apply from the dashboard.
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "common/blocking_pool.h"
#include "common/log.h"
#include "common/zone_rules.h"
#include "router_check/check.h"
#include "router_check/time_state.h"
#include "routeros/scripts.h"
#include "routeros/system_facts.h"
#include "sites/site.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;
namespace chr = std::chrono;

namespace {

using router_check::InstallState;

std::string_view StateName(InstallState state) {
  switch (state) {
    case InstallState::kMissing:
      return "missing";
    case InstallState::kDiffers:
      return "differs";
    case InstallState::kSame:
      break;
  }
  return "installed";
}

json::object ReportJson(const router_check::Report& report, bool admin) {
  const router_check::CheckInput& in = report.input;
  json::object router;
  router["version"] = in.router.resource.version.text;
  router["board_name"] = in.router.resource.board_name;
  router["time"] = WallClockText(in.router.clock.local_time);
  router["time_zone_name"] = in.router.clock.zone_name;
  router["utc_offset"] = router_check::FormatOffset(in.router.clock.utc_offset);
  router["ntp_enabled"] = in.router.ntp.enabled;
  router["expiry_script"] = StateName(in.script);
  router["expiry_scheduler"] = StateName(in.scheduler);
  SortMembers(router);

  json::object local;
  local["time"] =
      WallClockText(chr::local_seconds((in.local.now + in.local.utc_offset).time_since_epoch()));
  local["time_zone_name"] = in.local.zone_name.value_or("");
  local["utc_offset"] = router_check::FormatOffset(in.local.utc_offset);
  SortMembers(local);

  json::array findings;
  for (const router_check::Finding& f : report.findings) {
    json::object item;
    item["level"] = router_check::LevelName(f.level);
    item["code"] = f.code;
    item["message"] = f.message;
    // Fixes change the router: offered to admins only.
    if (admin && !f.fix.empty()) item["fix"] = f.fix;
    SortMembers(item);
    findings.push_back(std::move(item));
  }

  json::object out;
  out["router"] = std::move(router);
  out["local"] = std::move(local);
  out["findings"] = std::move(findings);
  out["expiry_time_zone"] = report.expiry_zone ? report.expiry_zone->name() : "";
  SortMembers(out);
  return out;
}

bool IsAdmin(const RequestContext& ctx) {
  return !ctx.caller || ctx.caller->role == Role::kAdmin;
}

// Runs the check once the current connect's background work has ended, and
// keeps what it learnt about the router's zone.
asio::awaitable<HttpResponse> CheckAndAnswer(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  router_check::RouterTimeState& time = ctx.Site().Time();
  // The connect's own set-up may still be installing the cleanup.
  std::shared_ptr<const ZoneRules> settled = co_await time.ExpiryZone();
  (void)settled;
  const std::uint64_t round = time.Round();
  auto report = co_await router_check::RunCheck(client);
  if (!report) co_return ErrorResponse(report.error());
  time.Record(round, report->expiry_zone);
  co_return JsonResponse(200, ResultBody(ReportJson(*report, IsAdmin(ctx))));
}

}  // namespace

asio::awaitable<HttpResponse> GetRouterCheck(RequestContext& ctx) {
  co_return co_await CheckAndAnswer(ctx);
}

asio::awaitable<HttpResponse> FixRouterCheck(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  RouterFixRequest req;
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);

  if (req.fix == router_check::kFixSetRouterZone) {
    // The zone the admin confirmed, which must be one this machine knows: the
    // router is told nothing that it might read otherwise than we do.
    if (req.time_zone_name.empty()) co_return JsonError("time_zone_name is required", 400);
    std::string name = req.time_zone_name;
    auto load = [name] { return ZoneRules::Load(name).has_value(); };
    if (!co_await RunBlocking(std::move(load))) {
      co_return JsonError("unknown time zone: " + req.time_zone_name, 400);
    }
    auto clock = co_await routeros::ReadClock(client);
    if (!clock) co_return ErrorResponse(clock.error());
    const bool autodetect = clock->zone_autodetect.value_or(false);
    if (corvane::Status st =
            co_await routeros::SetClockZone(client, req.time_zone_name, autodetect);
        !st) {
      co_return ErrorResponse(st.error());
    }
    ctx.Audit("router-zone-set", req.time_zone_name + " (was " + clock->zone_name + ")");
    Log("router time zone set to " + req.time_zone_name + " (was " + clock->zone_name + ")");
  } else if (req.fix == router_check::kFixInstallExpiry) {
    auto done = co_await routeros::RepairExpiryCleanup(client);
    if (!done) co_return ErrorResponse(done.error());
    std::string detail;
    const auto add = [&detail](bool happened, std::string_view what) {
      if (!happened) return;
      if (!detail.empty()) detail += ", ";
      detail += what;
    };
    add(done->script_added, "script installed");
    add(done->script_replaced, "script replaced");
    add(done->scheduler_added, "scheduler installed");
    add(done->scheduler_replaced, "scheduler replaced");
    ctx.Audit("router-expiry-install", detail.empty() ? "nothing to do" : detail);
  } else {
    co_return JsonError("fix must be \"set-router-zone\" or \"install-expiry\"", 400);
  }
  // The answer is the check after the fix, so the dashboard shows what is left.
  co_return co_await CheckAndAnswer(ctx);
}

}  // namespace corvane::api
