// The router's scripts, and the scheduler entry that runs the voucher cleanup.
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/json_records.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "routeros/row_values.h"
#include "routeros/scripts.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;

// The router's scripts become a JSON array, one value per script through ToJsonValue; a failed
// read answers with the router's error and no array.
asio::awaitable<HttpResponse> ListScripts(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  auto scripts = co_await routeros::ListScripts(client);
  if (!scripts) co_return ErrorResponse(scripts.error());
  json::array out;
  out.reserve(scripts->size());
  for (const auto& s : *scripts) out.push_back(ToJsonValue(s));
  co_return JsonResponse(200, ResultBody(out));
}

asio::awaitable<HttpResponse> CreateScript(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  AddScriptRequest req;
  // A body that does not decode answers 400 before the router is asked anything.
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);
  // Neither member is checked here: the router judges names and sources.
  if (corvane::Status st = co_await routeros::CreateScript(client, req.name, std::move(req.source));
      !st) {
    co_return ErrorResponse(st.error());
  }
  // Only `source` was moved into the call, so `name` is still whole here for the audit row and the
  // answer; nothing is audited when the router refuses.
  ctx.Audit("script-create", req.name);
  json::object answer;
  answer["name"] = req.name;
  co_return JsonResponse(201, ResultBody(answer));
}

asio::awaitable<HttpResponse> DeleteScript(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  // The name comes from the path parameter and is moved into the audit row only after its last use
  // by the router call.
  std::string name(ctx.request.Param("name"));
  if (corvane::Status st = co_await routeros::DeleteScript(client, name); !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("script-delete", std::move(name));
  co_return NoContent();
}

asio::awaitable<HttpResponse> RunScript(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  std::string name(ctx.request.Param("name"));
  // Same order as a delete: the router runs the script, and only a success is audited and answered
  // 204.
  if (corvane::Status st = co_await routeros::RunScript(client, name); !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("script-run", std::move(name));
  co_return NoContent();
}

asio::awaitable<HttpResponse> GetScheduler(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  auto entry = co_await routeros::GetScheduler(client);
  if (!entry) co_return ErrorResponse(entry.error());
  // `interval` appears only with the entry, so absence is not mistaken for "".
  json::object answer;
  // This is false when the router has no such entry, which is not an error; a failed read was
  // already answered above.
  answer["exists"] = entry->has_value();
  if (entry->has_value()) answer["interval"] = routeros::AttributeOf(**entry, "interval");
  co_return JsonResponse(200, ResultBody(answer));
}

asio::awaitable<HttpResponse> SetupScheduler(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  // Errors from the router pass through; on success the setup is audited and answered with success
  // true.
  if (corvane::Status st = co_await routeros::SetupExpiryScheduler(client); !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("scheduler-setup");
  json::object answer;
  answer["success"] = true;
  co_return JsonResponse(200, ResultBody(answer));
}

}  // namespace corvane::api
