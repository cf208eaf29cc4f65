// Sales: the currency prices are counted in, the report over the ledger and
// the ledger's rows for export.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "api/site_resolver.h"
#include "auth/sessions.h"
#include "common/decimal.h"
#include "common/zone_rules.h"
#include "db/sites.h"
#include "sales/ledger.h"
#include "sales/money.h"
#include "sales/report.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;
namespace chr = std::chrono;

namespace {

json::object CurrencyJson(const sales::Currency& c) {
  json::object out;
  out["code"] = c.code;
  out["decimals"] = c.decimals;
  out["symbol"] = c.symbol;
  return out;
}

json::object TotalsJson(const sales::Totals& t) {
  json::object out;
  out["generated"] = t.generated;
  out["unused_expired"] = t.unused_expired;
  out["unused_expired_value"] = t.unused_expired_value;
  out["used"] = t.used;
  out["used_value"] = t.used_value;
  out["value"] = t.value;
  return out;
}

// The days a request asks about: "from" and "to" as YYYY-MM-DD in this
// machine's zone, both included; today when absent.
struct DayRangeRequest {
  chr::year_month_day from;
  chr::year_month_day to;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

std::optional<HttpResponse> ReadDays(const RequestContext& ctx, const ZoneRules& zone,
                                     DayRangeRequest& out) {
  const chr::sys_seconds now = chr::floor<chr::seconds>(chr::system_clock::now());
  const chr::year_month_day today(chr::floor<chr::days>(now + zone.UtcOffsetAt(now)));
  const std::string from = ctx.request.QueryValue("from");
  const std::string to = ctx.request.QueryValue("to");
  const auto first = from.empty() ? std::optional(today) : sales::ParseDate(from);
  if (!first) return JsonError("from must be a date as YYYY-MM-DD", 400);
  const auto last =
      to.empty() ? std::optional(*first > today ? *first : today) : sales::ParseDate(to);
  if (!last) return JsonError("to must be a date as YYYY-MM-DD", 400);
  if (*last < *first) return JsonError("to must not be before from", 400);
  out.from = *first;
  out.to = *last;
  std::tie(out.start, out.end) = sales::DayRange(*first, *last, zone);
  return std::nullopt;
}

// Admins see every operator's sales; anyone else only their own.
std::optional<std::string> OwnRowsOnly(const RequestContext& ctx) {
  if (!ctx.caller || ctx.caller->role == Role::kAdmin) return std::nullopt;
  return ctx.CallerName();
}

// The saved sites by the key of the router each reached last: a row's site.
// Two sites that reached one router share its rows; the first one names them.
struct SitesByKey {
  std::vector<db::SiteKey> sites;             // every saved site, by id
  std::map<std::string, std::size_t> by_key;  // router key -> index in `sites`

  [[nodiscard]] const db::SiteKey* Find(const std::string& router) const {
    const auto it = by_key.find(router);
    return it == by_key.end() ? nullptr : &sites[it->second];
  }
  // The key of the router site `id` reached last; empty before its first
  // connect.
  [[nodiscard]] std::string KeyOf(std::int64_t id) const {
    for (const db::SiteKey& k : sites) {
      if (k.id == id) return k.router_key;
    }
    return {};
  }
};

Result<SitesByKey> ReadSitesByKey(db::Database& db) {
  auto keys = db::ListSiteKeys(db);
  if (!keys) return keys.error();
  SitesByKey out;
  out.sites = std::move(*keys);
  for (std::size_t i = 0; i < out.sites.size(); ++i) {
    if (!out.sites[i].router_key.empty()) out.by_key.emplace(out.sites[i].router_key, i);
  }
  return out;
}

// The rows of the request's days, and of its one site when "site" names one
// (the site's router's rows, none before its first connect); the answer to
// give instead when the site is not one the caller may see.
Result<std::vector<sales::SaleRecord>> ReadRows(RequestContext& ctx, const DayRangeRequest& days,
                                                const SitesByKey& sites) {
  const std::string site_text = ctx.request.QueryValue("site");
  std::optional<std::string> router;
  if (!site_text.empty()) {
    const auto id = ParseInt64(site_text);
    if (!id || *id <= 0) return Error{"site must be a site's id", ErrorKind::kInvalidInput};
    auto site = VisibleSite(ctx, site_text);
    if (!site) return site.error();
    router = sites.KeyOf(site->id);
  }
  auto rows = ctx.handler.Ledger().Records(days.start, days.end, OwnRowsOnly(ctx));
  if (!rows) return rows.error();
  if (router) {
    std::erase_if(*rows, [&](const sales::SaleRecord& r) { return r.router != *router; });
  }
  return rows;
}

std::string InstantText(const std::optional<std::int64_t>& t) {
  if (!t) return "";
  return FormatRFC3339(chr::system_clock::time_point(chr::seconds(*t)));
}

}  // namespace

asio::awaitable<HttpResponse> GetCurrency(RequestContext& ctx) {
  auto currency = sales::ReadCurrency(ctx.handler.db());
  if (!currency) co_return ErrorResponse(currency.error());
  co_return JsonResponse(200, ResultBody(CurrencyJson(*currency)));
}

asio::awaitable<HttpResponse> SetCurrency(RequestContext& ctx) {
  CurrencyRequest req;
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);
  const sales::Currency currency{req.code, req.symbol, req.decimals};
  if (auto problem = sales::CurrencyProblem(currency)) co_return JsonError(*problem, 400);
  if (Status st = sales::WriteCurrency(ctx.handler.db(), currency); !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("currency-set",
            currency.code + " " + currency.symbol + " " + std::to_string(currency.decimals));
  co_return JsonResponse(200, ResultBody(CurrencyJson(currency)));
}

asio::awaitable<HttpResponse> GetSales(RequestContext& ctx) {
  const ZoneRules zone = LocalZoneRules();
  DayRangeRequest days;
  if (auto refused = ReadDays(ctx, zone, days)) co_return std::move(*refused);
  const std::string group_text =
      ctx.request.QueryValue("group").empty() ? "day" : ctx.request.QueryValue("group");
  const auto grouping = sales::ParseGrouping(group_text);
  if (!grouping) {
    co_return JsonError("group must be day, week, month, profile, operator or site", 400);
  }
  auto sites = ReadSitesByKey(ctx.handler.db());
  if (!sites) co_return ErrorResponse(sites.error());
  auto rows = ReadRows(ctx, days, *sites);
  if (!rows) co_return ErrorResponse(rows.error());
  auto currency = sales::ReadCurrency(ctx.handler.db());
  if (!currency) co_return ErrorResponse(currency.error());
  const sales::SalesReport report = sales::Summarise(*rows, *grouping, zone, auth::UnixNow());

  json::array groups;
  groups.reserve(report.groups.size());
  for (const sales::ReportGroup& g : report.groups) {
    json::object item = TotalsJson(g.totals);
    item["key"] = g.key;
    // A site's group is labelled with the site's name, or its router's key
    // when no saved site reached that router.
    item["label"] = g.key;
    if (*grouping == sales::Grouping::kSite) {
      const db::SiteKey* site = sites->Find(g.key);
      if (site) item["label"] = site->name;
      item["site_id"] = site ? json::value(site->id) : json::value(nullptr);
    }
    SortMembers(item);
    groups.push_back(std::move(item));
  }
  json::object out;
  out["from"] = sales::FormatDate(days.from);
  out["to"] = sales::FormatDate(days.to);
  out["group"] = group_text;
  out["currency"] = CurrencyJson(*currency);
  out["groups"] = std::move(groups);
  out["totals"] = TotalsJson(report.totals);
  SortMembers(out);
  co_return JsonResponse(200, ResultBody(out));
}

asio::awaitable<HttpResponse> GetSalesRows(RequestContext& ctx) {
  const ZoneRules zone = LocalZoneRules();
  DayRangeRequest days;
  if (auto refused = ReadDays(ctx, zone, days)) co_return std::move(*refused);
  auto sites = ReadSitesByKey(ctx.handler.db());
  if (!sites) co_return ErrorResponse(sites.error());
  auto rows = ReadRows(ctx, days, *sites);
  if (!rows) co_return ErrorResponse(rows.error());
  json::array out;
  out.reserve(rows->size());
  for (const sales::SaleRecord& r : *rows) {
    json::object item;
    item["code"] = r.code;
    item["router"] = r.router;
    item["profile"] = r.profile;
    if (r.price) item["price"] = *r.price;
    item["validity"] = r.validity;
    item["expires_at"] = InstantText(r.expires);
    item["operator"] = r.operator_name;
    item["created_at"] = InstantText(r.created);
    item["first_used_at"] = InstantText(r.first_used);
    item["deleted_at"] = InstantText(r.deleted);
    item["deleted_by"] = r.deleted_by;
    item["gone_at"] = InstantText(r.gone);
    const db::SiteKey* site = sites->Find(r.router);
    item["site_id"] = site ? json::value(site->id) : json::value(nullptr);
    SortMembers(item);
    out.push_back(std::move(item));
  }
  co_return JsonResponse(200, ResultBody(out));
}

}  // namespace corvane::api
