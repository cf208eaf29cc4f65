// Who is online: the hotspot's active sessions, and ending one.
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "routeros/row_values.h"
#include "routeros/traffic.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;

// Lists the hotspot's active sessions as a JSON array and ends one session by the id in its route;
// each handler works through the request context's router client, turns a router error into its
// HTTP status with ErrorResponse, and writes an audit entry for a disconnect only once the router
// has accepted it.
asio::awaitable<HttpResponse> ListActiveSessions(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  auto sessions = co_await routeros::ReadActiveSessions(client);
  if (!sessions) co_return ErrorResponse(sessions.error());
  json::array out;
  out.reserve(sessions->size());
  for (const routeros::ActiveSession& s : *sessions) {
    json::object item;
    item["address"] = s.address;
    // The router reports the byte counters as text; ParseDecimal makes them JSON numbers rather
    // than strings.
    item["bytes_in"] = routeros::ParseDecimal(s.bytes_in);
    item["bytes_out"] = routeros::ParseDecimal(s.bytes_out);
    // Members are inserted in ascending name order, so the object is written sorted without a call
    // to SortMembers.
    item["id"] = s.id;
    item["login_by"] = s.login_by;
    item["mac_address"] = s.mac_address;
    item["uptime"] = s.uptime;
    item["user"] = s.user;
    out.push_back(std::move(item));
  }
  co_return JsonResponse(200, ResultBody(out));
}

asio::awaitable<HttpResponse> DisconnectSession(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  // Copied into an owned string because the id is used twice: once for the router call and then
  // moved into the audit entry.
  std::string id(ctx.request.Param("id"));
  if (corvane::Status st = co_await routeros::DisconnectSession(client, id); !st) {
    co_return ErrorResponse(st.error());
  }
  // Reached only when the disconnect succeeded; a failed one returns before anything is audited.
  ctx.Audit("session-disconnect", std::move(id));
  co_return NoContent();
}

}  // namespace corvane::api
