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
#include "auth/sessions.h"
#include "common/decimal.h"
#include "common/host_name.h"
#include "common/log.h"
#include "db/profiles.h"
#include "db/tls_pins.h"
#include "router_check/check.h"
#include "router_check/time_state.h"
#include "routeros/client.h"
#include "routeros/scripts.h"
#include "routeros/tls_trust.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr int kApiPort = 8728;
constexpr int kApiTlsPort = 8729;

// 409: the router presented a certificate that nobody trusts, told with what
// the operator needs to decide about it, and the fingerprint to confirm it by.
HttpResponse UntrustedCertificate(const ConnectRequest& req, const std::optional<std::string>& pin,
                                  const routeros::PeerCertificate& cert) {
  const std::string& presented = cert.fingerprint;
  std::string message;
  if (!req.tls_fingerprint.empty()) {
    message = "the router's TLS certificate is not the one confirmed: it presents " + presented +
              ", not " + req.tls_fingerprint;
  } else if (pin) {
    message = "the router's TLS certificate changed: it presents " + presented + ", but " + *pin +
              " is pinned for " + JoinHostPort(req.host, req.port) +
              "; confirm the new one only if the router's certificate was replaced on purpose";
  } else {
    message = "the router's TLS certificate is not trusted (" + cert.unverified_because +
              "): confirm that its fingerprint " + presented +
              " is the router's own to pin it for " + JoinHostPort(req.host, req.port);
  }
  const std::string not_after = FormatRFC3339(cert.not_after, TimeZone::kUtc);
  const ErrorMember more[] = {
      {"tls_fingerprint", presented},
      {"tls_subject", cert.subject},
      {"tls_not_after", not_after},
  };
  return JsonResponse(409, ErrorBody(message, more));
}

// Records the certificate the operator confirmed, unless it is pinned
// already. A failure leaves the connection standing and is logged: the next
// connect asks again.
void RecordPin(RequestContext& ctx, const ConnectRequest& req,
               const std::optional<std::string>& pin) {
  if (pin == req.tls_fingerprint) return;
  const std::string address = JoinHostPort(req.host, req.port);
  if (Status st =
          db::SetTlsPin(ctx.handler.db(), req.host, req.port, req.tls_fingerprint, auth::UnixNow());
      !st) {
    Log(st.error().Wrap("pin the TLS certificate of " + address).message);
    return;
  }
  if (pin) {
    ctx.Audit("router-certificate-repin",
              address + " " + req.tls_fingerprint + ", replacing " + *pin);
  } else {
    ctx.Audit("router-certificate-pin", address + " " + req.tls_fingerprint);
  }
}

// A saved profile as the API lists it: its record and whether its router's
// certificate is pinned (only a TLS connection has one).
Result<json::value> ProfileJson(db::Database& db, const models::RouterProfile& p) {
  bool pinned = false;
  if (p.tls) {
    auto pin = db::GetTlsPin(db, p.host, p.port);
    if (!pin) return pin.error();
    pinned = pin->has_value();
  }
  json::value v = ToJsonValue(p);
  v.as_object()["tls_pinned"] = pinned;
  return v;
}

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

// After a connect: installs the expiry cleanup where it is missing, then
// learns the router's zone, which new vouchers' expiry is written in when it
// differs from this machine's. Neither is reported to the caller: the router
// check tells what went wrong.
asio::awaitable<void> AfterConnect(std::shared_ptr<routeros::Client> client, Handler& handler,
                                   std::uint64_t round) {
  if (corvane::Status st = co_await routeros::SetupExpiryScheduler(*client); !st) {
    Log("expiry scheduler setup: " + st.error().message);
  }
  auto zone = co_await router_check::ReadExpiryZone(*client);
  if (!zone) Log("router time zone: " + zone.error().message);
  if (zone && *zone) Log("voucher expiry is written in the router's time zone " + (*zone)->name());
  // Which router this is, for its prices and its rows in the sales ledger;
  // kept for the rest of the connect before anyone waiting is let go.
  if (auto key = co_await handler.RouterKey(*client); !key) {
    Log("router identity: " + key.error().message);
  }
  handler.RouterTime().Record(round, zone ? std::move(*zone) : nullptr);
}

}  // namespace

asio::awaitable<HttpResponse> Connect(RequestContext& ctx) {
  ConnectRequest req;
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);
  // A seller connects to the routers an admin saved, never to typed ones, and
  // never decides which certificate to trust.
  if (ctx.caller && ctx.caller->role != Role::kAdmin &&
      (req.profile_id <= 0 || !req.host.empty() || !req.username.empty() || !req.password.empty() ||
       !req.tls_fingerprint.empty())) {
    co_return JsonError("forbidden", 403);
  }
  if (!req.tls_fingerprint.empty() && !routeros::IsCertificateFingerprint(req.tls_fingerprint)) {
    co_return JsonError("invalid tls_fingerprint: want SHA256: and 43 Base64 characters", 400);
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
  if (!req.tls_fingerprint.empty() && !req.tls) {
    co_return JsonError("tls_fingerprint is for TLS connections only", 400);
  }

  // Typed connects, saved profiles and (through the session) reconnects to
  // this address all trust the one pinned certificate; a confirmed one stands
  // in for it on this connect.
  std::optional<std::string> pin;
  if (req.tls) {
    auto stored = db::GetTlsPin(ctx.handler.db(), req.host, req.port);
    if (!stored) co_return ErrorResponse(stored.error().Wrap("read pinned TLS certificate"));
    pin = std::move(*stored);
  }
  std::string accepted = req.tls_fingerprint.empty() ? pin.value_or("") : req.tls_fingerprint;

  std::shared_ptr<routeros::Client> client = ctx.handler.RouterSession();
  routeros::TlsOutcome tls;
  corvane::Status st = co_await client->Connect(req.host, req.port, req.username, req.password,
                                                req.tls, std::move(accepted), &tls);
  if (!st && st.error().kind == ErrorKind::kConflict && tls.presented) {
    co_return UntrustedCertificate(req, pin, *tls.presented);
  }
  // A login the router refused is as much a failed connection as a dial.
  if (!st) {
    co_return ErrorResponse(st.error().Wrap("connection failed").As(ErrorKind::kRouterUnreachable));
  }
  // A certificate that passed the system's check needs no pin.
  if (!req.tls_fingerprint.empty() && tls.presented && !tls.presented->unverified_because.empty()) {
    RecordPin(ctx, req, pin);
  }

  // The router removes expired vouchers itself once the cleanup is installed;
  // the connect does not wait for it. The router check and voucher work do.
  router_check::RouterTimeState& time = ctx.handler.RouterTime();
  const std::uint64_t round = time.Begin();
  asio::co_spawn(ctx.handler.executor(), AfterConnect(client, ctx.handler, round),
                 [](const std::exception_ptr& e) {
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
  for (const auto& p : *profiles) {
    auto v = ProfileJson(ctx.handler.db(), p);
    if (!v) co_return ErrorResponse(v.error());
    out.push_back(std::move(*v));
  }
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
  auto v = ProfileJson(ctx.handler.db(), *stored);
  if (!v) co_return ErrorResponse(v.error());
  co_return JsonResponse(201, ResultBody(*v));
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
