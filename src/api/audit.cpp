// The audit trail, newest first, for admins.
#include <chrono>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "auth/audit_log.h"
#include "common/decimal.h"

namespace corvane::api {

namespace json = boost::json;

namespace {

// Upper bound on the "limit" query value: a request above it is refused with 400, not clamped.
constexpr int kMaxLimit = 1000;

}  // namespace

EndpointResult ListAudit(RequestContext& ctx) {
  auth::AuditQuery query;
  if (const std::string limit = ctx.request.QueryValue("limit"); !limit.empty()) {
    const auto n = ParseInt64(limit);
    // For example, limit=0, limit=1001 or limit=abc each answer 400. An empty limit keeps the
    // query's own default.
    if (!n || *n < 1 || *n > kMaxLimit) co_return JsonError("invalid limit", 400);
    query.limit = static_cast<int>(*n);
  }
  if (const std::string before = ctx.request.QueryValue("before"); !before.empty()) {
    const auto n = ParseInt64(before);
    // before must be a positive integer, so "0" or "-5" answers 400.
    if (!n || *n < 1) co_return JsonError("invalid before", 400);
    query.before = *n;
  }
  query.operator_name = ctx.request.QueryValue("operator");
  query.action = ctx.request.QueryValue("action");

  auto rows = auth::ListAudit(ctx.handler.db(), query);
  if (!rows) co_return ErrorResponse(rows.error());
  json::array out;
  out.reserve(rows->size());
  for (const auth::AuditEntry& e : *rows) {
    json::object o;
    o["id"] = e.id;
    // e.at is taken as whole seconds since the system clock's epoch and formatted as RFC 3339.
    o["time"] = FormatRFC3339(std::chrono::system_clock::time_point(std::chrono::seconds(e.at)));
    o["operator"] = e.operator_name;
    o["address"] = e.address;
    o["action"] = e.action;
    o["detail"] = e.detail;
    o["site"] = e.site;
    out.push_back(std::move(o));
  }
  co_return JsonResponse(200, ResultBody(out));
}

}  // namespace corvane::api
