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
#include "common/decimal.h"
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

struct connectRequest {
  std::string Host;
  std::int32_t Port = 0;
  std::string Username;
  std::string Password;
  bool TLS = false;
  std::int64_t ProfileID = 0;
};

bool Decode(std::string_view body, connectRequest& req) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("host", req.Host);
  r.Int32("port", req.Port);
  r.String("username", req.Username);
  r.String("password", req.Password);
  r.Bool("tls", req.TLS);
  r.Int64("profile_id", req.ProfileID);
  return r.ok();
}

bool Decode(std::string_view body, models::RouterProfile& p) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("name", p.Name);
  r.String("host", p.Host);
  std::int32_t port = 0;
  r.Int32("port", port);
  p.Port = port;
  r.String("username", p.Username);
  r.String("password", p.Password);
  r.Bool("tls", p.TLS);
  return r.ok();
}

HttpResponse ConnectionState(bool connected, const std::string& host) {
  json::object o;  // free-form: members in name order
  o["connected"] = connected;
  o["host"] = host;
  return JsonResponse(200, ResultBody(o));
}

}  // namespace

asio::awaitable<HttpResponse> Connect(RequestContext& ctx) {
  connectRequest req;
  if (!Decode(ctx.request.body, req)) co_return jsonError(kInvalidRequestBody, 400);

  if (req.ProfileID > 0) {
    auto profile = db::GetRouterProfile(ctx.handler.db(), req.ProfileID);
    // Whatever kept the row from being read, the operator's saved router is
    // not there to connect to.
    if (!profile) co_return ErrorResponse(Error{"profile not found", ErrorKind::kNotFound});
    req.Host = profile->Host;
    req.Port = profile->Port;
    req.Username = profile->Username;
    req.Password = profile->Password;
    req.TLS = profile->TLS;
  }
  if (req.Port == 0) req.Port = req.TLS ? kApiTlsPort : kApiPort;

  std::shared_ptr<routeros::Client> client = ctx.handler.RouterSession();
  corvane::Status st =
      co_await client->Connect(req.Host, req.Port, req.Username, req.Password, req.TLS);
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
  co_return ConnectionState(true, req.Host);
}

asio::awaitable<HttpResponse> Disconnect(RequestContext& ctx) {
  if (auto client = ctx.handler.ros()) co_await client->Disconnect();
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
  if (!Decode(ctx.request.body, profile)) co_return jsonError(kInvalidRequestBody, 400);
  if (profile.Port == 0) profile.Port = kApiPort;
  auto stored = db::CreateRouterProfile(ctx.handler.db(), std::move(profile));
  if (!stored) co_return ErrorResponse(stored.error());
  co_return JsonResponse(201, ResultBody(ToJsonValue(*stored)));
}

asio::awaitable<HttpResponse> DeleteRouterProfile(RequestContext& ctx) {
  const auto id = ParseInt64(ctx.request.Param("id"));
  if (!id) co_return jsonError("invalid id", 400);
  if (corvane::Status st = db::DeleteRouterProfile(ctx.handler.db(), *id); !st) {
    co_return ErrorResponse(st.error());
  }
  co_return NoContent();
}

}  // namespace corvane::api
