// The overview of the sites: every saved site the caller may see, with its
// state and figures, gathered from all connected sites at once.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/site_resolver.h"
#include "auth/sessions.h"
#include "common/zone_rules.h"
#include "db/profiles.h"
#include "db/sites.h"
#include "sales/ledger.h"
#include "sales/report.h"
#include "sites/site.h"
#include "sites/site_figures.h"
#include "sites/site_registry.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;
namespace chr = std::chrono;

namespace {

// How old the figures of a site without a session may be and still be shown.
constexpr chr::seconds kKnownFiguresAge{60};

struct SalesCount {
  std::int64_t count = 0;
  std::int64_t value = 0;
};

// Today's confirmed sales by router key: every operator's for an admin, the
// caller's own for anyone else, as the sales report counts them.
Result<std::map<std::string, SalesCount>> SalesToday(RequestContext& ctx) {
  const ZoneRules zone = LocalZoneRules();
  const chr::sys_seconds now = chr::floor<chr::seconds>(chr::system_clock::now());
  const chr::year_month_day today(chr::floor<chr::days>(now + zone.UtcOffsetAt(now)));
  const auto [from, to] = sales::DayRange(today, today, zone);
  std::optional<std::string> own;
  if (ctx.caller && !ctx.caller->IsAdmin()) own = ctx.CallerName();
  auto rows = ctx.handler.Ledger().Records(from, to, own);
  if (!rows) return rows.error();
  std::map<std::string, SalesCount> out;
  for (const sales::SaleRecord& r : *rows) {
    SalesCount& c = out[r.router];
    ++c.count;
    c.value += r.price.value_or(0);
  }
  return out;
}

json::value Optional(const std::optional<std::int64_t>& n) {
  return n ? json::value(*n) : json::value(nullptr);
}

struct Entry {
  db::SiteKey key;
  models::RouterProfile profile;
  std::shared_ptr<sites::Site> site;  // its session, if it has one
  bool connected = false;
  std::shared_ptr<sites::FiguresRead> read;
  bool answered = false;
};

json::object EntryJson(const Entry& e, const std::map<std::string, SalesCount>& sales) {
  const sites::SiteFigures* figures = nullptr;
  if (e.site) {
    const sites::SiteFigures& f = e.site->Figures();
    const bool read = f.read_steady != sites::SteadyClock::time_point{};
    if (read && (e.connected || sites::SteadyClock::now() - f.read_steady <= kKnownFiguresAge)) {
      figures = &f;
    }
  }
  std::string state = "not connected";
  if (e.connected) state = e.answered ? "connected" : "not answering";
  SalesCount today;
  if (!e.key.router_key.empty()) {
    if (auto it = sales.find(e.key.router_key); it != sales.end()) today = it->second;
  }

  json::object o;  // a record: members in the order of its fields
  o["id"] = e.profile.id;
  o["name"] = e.profile.name;
  o["host"] = e.profile.host;
  o["port"] = e.profile.port;
  o["tls"] = e.profile.tls;
  o["state"] = state;
  o["error"] = e.site ? e.site->LastError() : std::string();
  o["vouchers"] = figures ? Optional(figures->vouchers) : json::value(nullptr);
  o["online"] = figures ? Optional(figures->online) : json::value(nullptr);
  json::object sold;
  sold["count"] = today.count;
  sold["value"] = today.value;
  o["sales_today"] = std::move(sold);
  o["check"] = figures && figures->check ? json::value(*figures->check) : json::value(nullptr);
  o["updated_at"] = figures
                        ? FormatRFC3339(chr::floor<chr::seconds>(figures->read_at), TimeZone::kUtc)
                        : std::string();
  return o;
}

// The entries of the saved sites `wanted` (all when empty) that the caller
// may see; their figures read from every connected site at once, each
// waited for until one shared deadline.
asio::awaitable<Result<std::vector<json::object>>> Overview(RequestContext& ctx,
                                                            std::optional<std::int64_t> only) {
  auto keys = db::ListSiteKeys(ctx.handler.db());
  if (!keys) co_return keys.error();
  auto profiles = db::ListRouterProfiles(ctx.handler.db());
  if (!profiles) co_return profiles.error();
  std::map<std::int64_t, models::RouterProfile> by_id;
  for (models::RouterProfile& p : *profiles) by_id.emplace(p.id, std::move(p));

  auto access = AccessOf(ctx.handler, ctx.caller);
  if (!access) co_return access.error();

  std::vector<Entry> entries;
  for (db::SiteKey& key : *keys) {
    if ((only && key.id != *only) || !access->Allows(key.id)) continue;
    const auto profile = by_id.find(key.id);
    if (profile == by_id.end()) continue;
    Entry e;
    e.key = std::move(key);
    e.profile = profile->second;
    e.site = ctx.handler.Sites().Find(e.profile.id);
    entries.push_back(std::move(e));
  }
  // Every read starts before any is waited for.
  for (Entry& e : entries) {
    e.connected = e.site && e.site->ConnectedNow();
    if (e.connected) e.read = sites::StartFiguresRead(e.site);
  }
  const auto deadline = sites::SteadyClock::now() + ctx.handler.SiteFiguresWait();
  for (Entry& e : entries) {
    if (e.read) e.answered = co_await sites::AwaitFigures(e.read, deadline);
    // A router that dropped under the read is no longer connected.
    if (e.connected) e.connected = e.site->ConnectedNow();
  }

  auto sales = SalesToday(ctx);
  if (!sales) co_return sales.error();
  std::vector<json::object> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(EntryJson(e, *sales));
  co_return out;
}

}  // namespace

EndpointResult ListSites(RequestContext& ctx) {
  auto entries = co_await Overview(ctx, std::nullopt);
  if (!entries) co_return ErrorResponse(entries.error());
  json::array out;
  out.reserve(entries->size());
  for (json::object& o : *entries) out.push_back(std::move(o));
  co_return JsonResponse(200, ResultBody(out));
}

EndpointResult GetSite(RequestContext& ctx) {
  auto profile = VisibleSite(ctx, ctx.request.Param("id"));
  if (!profile) co_return ErrorResponse(profile.error());
  auto entries = co_await Overview(ctx, profile->id);
  if (!entries) co_return ErrorResponse(entries.error());
  if (entries->empty()) co_return ErrorResponse(SiteNotFound());
  co_return JsonResponse(200, ResultBody(entries->front()));
}

}  // namespace corvane::api
