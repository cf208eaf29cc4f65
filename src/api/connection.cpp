// Connecting to a router, the connection status, and the saved router profiles.
#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/json_records.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "common/decimal.h"
#include "common/host_name.h"
#include "common/log.h"
#include "db/profiles.h"
#include "routeros/client.h"
#include "routeros/scripts.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr int kApiPort = 8728;
constexpr int kApiTlsPort = 8729;

// A router host is an IP address or a DNS name; an IPv6 address typed in
// brackets is kept without them, the form the resolver, TLS name checks and
// known_hosts take. False for anything else, the empty host included.
bool NormaliseHost(std::string& host) {
  if (!IsValidHost(host)) return false;
  host = std::string(BareHost(host));
  return true;
}

HttpResponse InvalidHost() {
  return JsonError("invalid host", 400);
}

HttpResponse ConnectionState(bool connected, const std::string& host) {
  json::object o;  // free-form: members in name order
  o["connected"] = connected;
  o["host"] = host;
  return JsonResponse(200, ResultBody(o));
}

}  // namespace

asio::awaitable<HttpResponse> Connect(RequestContext& ctx) {
  ConnectRequest req;
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);
  // A seller connects to the routers an admin saved, never to typed ones.
  if (ctx.caller && ctx.caller->role != Role::kAdmin &&
      (req.profile_id <= 0 || !req.host.empty() || !req.username.empty() ||
       !req.password.empty())) {
    co_return JsonError("forbidden", 403);
  }

  if (req.profile_id > 0) {
    auto profile = db::GetRouterProfile(ctx.handler.db(), req.profile_id);
    // Whatever kept the row from being read, the operator's saved router is
    // not there to connect to.
    if (!profile) co_return ErrorResponse(Error{"profile not found", ErrorKind::kNotFound});
    req.host = profile->host;
    req.port = profile->port;
    req.username = profile->username;
    req.password = profile->password;
    req.tls = profile->tls;
  }
  // Also a saved profile's host: one stored before hosts were checked is
  // refused here rather than dialled.
  if (!NormaliseHost(req.host)) co_return InvalidHost();
  if (req.port == 0) req.port = req.tls ? kApiTlsPort : kApiPort;

  std::shared_ptr<routeros::Client> client = ctx.handler.RouterSession();
  corvane::Status st =
      co_await client->Connect(req.host, req.port, req.username, req.password, req.tls);
  // A login the router refused is as much a failed connection as a dial.
  if (!st) {
    co_return ErrorResponse(st.error().Wrap("connection failed").As(ErrorKind::kRouterUnreachable));
  }

  // The router removes expired vouchers itself once the cleanup is installed;
  // nobody waits for it and its outcome is not reported.
  asio::co_spawn(ctx.handler.executor(), routeros::SetupExpiryScheduler(*client),
                 [](const std::exception_ptr& e, const corvane::Status&) {
                   if (e) Log("expiry scheduler setup ended by an unexpected error");
                 });
  ctx.Audit("connect", req.profile_id > 0
                           ? "profile " + std::to_string(req.profile_id) + ", " + req.host
                           : req.host);
  co_return ConnectionState(true, req.host);
}

asio::awaitable<HttpResponse> Disconnect(RequestContext& ctx) {
  if (auto client = ctx.handler.ros()) co_await client->Disconnect();
  ctx.Audit("disconnect");
  co_return NoContent();
}

asio::awaitable<HttpResponse> ConnectionStatus(RequestContext& ctx) {
  auto client = ctx.handler.ros();
  bool connected = false;
  std::string host;
  if (client && co_await client->IsConnected()) {
    connected = true;
    host = co_await client->Host();
  }
  co_return ConnectionState(connected, host);
}

asio::awaitable<HttpResponse> ListRouterProfiles(RequestContext& ctx) {
  auto profiles = db::ListRouterProfiles(ctx.handler.db());
  if (!profiles) co_return ErrorResponse(profiles.error());
  json::array out;
  out.reserve(profiles->size());
  for (const auto& p : *profiles) out.push_back(ToJsonValue(p));
  co_return JsonResponse(200, ResultBody(out));
}

asio::awaitable<HttpResponse> CreateRouterProfile(RequestContext& ctx) {
  models::RouterProfile profile;
  if (!DecodeRequest(ctx.request.body, profile)) co_return JsonError(kInvalidRequestBody, 400);
  if (!NormaliseHost(profile.host)) co_return InvalidHost();
  if (profile.port == 0) profile.port = kApiPort;
  auto stored = db::CreateRouterProfile(ctx.handler.db(), std::move(profile));
  if (!stored) co_return ErrorResponse(stored.error());
  ctx.Audit("router-profile-create", stored->name + ", " + stored->host);
  co_return JsonResponse(201, ResultBody(ToJsonValue(*stored)));
}

asio::awaitable<HttpResponse> DeleteRouterProfile(RequestContext& ctx) {
  const auto id = ParseInt64(ctx.request.Param("id"));
  if (!id) co_return JsonError("invalid id", 400);
  if (corvane::Status st = db::DeleteRouterProfile(ctx.handler.db(), *id); !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("router-profile-delete", "id " + std::to_string(*id));
  co_return NoContent();
}

}  // namespace corvane::api
