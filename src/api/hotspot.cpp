// The hotspot endpoints: the router's interfaces, one-call provisioning, the
// hotspot server's settings, the wireless SSID, the diagnostic snapshot and the
// hotspot administrator account. Each is a thin layer over one router
// operation: guard, decode, validate, call, answer.
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/json_attributes.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "routeros/hotspot_settings.h"
#include "routeros/hotspot_setup.h"
#include "routeros/row_values.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// The hotspot user that the admin endpoints use when the caller names none.
constexpr std::string_view kDefaultAdminName = "admin";

}  // namespace

asio::awaitable<HttpResponse> ListInterfaces(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  auto interfaces = co_await routeros::ListInterfaces(client);
  if (!interfaces) co_return ErrorResponse(interfaces.error());
  json::array out;
  out.reserve(interfaces->size());
  for (const auto& summary : *interfaces) out.push_back(ToJsonObject(summary));
  co_return JsonResponse(200, ResultBody(out));
}

asio::awaitable<HttpResponse> GetHotspotAdmin(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  std::string name = ctx.request.QueryValue("name");
  if (name.empty()) name = kDefaultAdminName;
  auto user = co_await routeros::GetHotspotUser(client, std::move(name));
  if (!user) co_return ErrorResponse(user.error());

  // Free-form answer: members in name order. The password stays on the router.
  json::object o;
  o["exists"] = user->has_value();
  if (user->has_value()) {
    o["name"] = routeros::AttributeOf(**user, "name");
    o["profile"] = routeros::AttributeOf(**user, "profile");
  }
  co_return JsonResponse(200, ResultBody(o));
}

asio::awaitable<HttpResponse> CreateHotspotAdmin(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  HotspotAdminRequest req;
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);
  if (req.name.empty()) req.name = kDefaultAdminName;
  if (req.password.empty()) co_return JsonError("password is required", 400);

  std::string name = req.name;
  corvane::Status st = co_await routeros::CreateOrUpdateAdminUser(
      client, std::move(req.name), std::move(req.password), std::move(req.profile));
  if (!st) co_return ErrorResponse(st.error());
  ctx.Audit("hotspot-admin-create", name);

  json::object o;
  o["name"] = name;
  o["success"] = true;
  co_return JsonResponse(200, ResultBody(o));
}

asio::awaitable<HttpResponse> SetupHotspot(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  routeros::HotspotSetupConfig config;
  if (!DecodeRequest(ctx.request.body, config)) co_return JsonError(kInvalidRequestBody, 400);
  // Presence only: the provisioning parses the address itself and reports a
  // bad one with the offending value.
  if (config.interface.empty()) co_return JsonError("interface is required", 400);
  if (config.local_address.empty()) co_return JsonError("local_address is required", 400);
  if (config.address_pool.empty()) co_return JsonError("address_pool is required", 400);

  std::string detail = "interface " + config.interface + ", address " + config.local_address;
  corvane::Status st = co_await routeros::SetupHotspot(client, std::move(config));
  if (!st) co_return ErrorResponse(st.error());
  ctx.Audit("hotspot-setup", std::move(detail));
  json::object o;
  o["success"] = true;
  co_return JsonResponse(200, ResultBody(o));
}

asio::awaitable<HttpResponse> GetHotspotServer(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  auto settings = co_await routeros::GetHotspotServer(client);
  if (!settings) co_return ErrorResponse(settings.error());
  co_return JsonResponse(200, ResultBody(ToJsonObject(*settings)));
}

asio::awaitable<HttpResponse> UpdateHotspotServer(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  routeros::AttributeMap settings;
  if (!DecodeRequest(ctx.request.body, settings)) co_return JsonError(kInvalidRequestBody, 400);
  std::string changed;
  for (const auto& [name, value] : settings) changed += (changed.empty() ? "" : ", ") + name;
  corvane::Status st = co_await routeros::UpdateHotspotServer(client, std::move(settings));
  if (!st) co_return ErrorResponse(st.error());
  ctx.Audit("hotspot-server-update", std::move(changed));
  co_return NoContent();
}

asio::awaitable<HttpResponse> GetSSID(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  auto ssid = co_await routeros::GetSSID(client);
  if (!ssid) co_return ErrorResponse(ssid.error());
  json::object o;
  o["ssid"] = *ssid;
  co_return JsonResponse(200, ResultBody(o));
}

asio::awaitable<HttpResponse> SetSSID(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  SsidRequest req;
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);
  // An empty SSID is passed on as it is: clearing the name is the caller's call.
  std::string ssid = req.ssid;
  corvane::Status st = co_await routeros::SetSSID(client, std::move(req.ssid));
  if (!st) co_return ErrorResponse(st.error());
  ctx.Audit("ssid-set", std::move(ssid));
  co_return NoContent();
}

asio::awaitable<HttpResponse> GetHotspotDiag(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  // The snapshot swallows every router error, so once connected this answers.
  const routeros::HotspotDiag diag = co_await routeros::GetHotspotDiag(client);
  co_return JsonResponse(200, ResultBody(ToJsonObject(diag)));
}

}  // namespace corvane::api
