// Connecting to a site, the caller's connection status, and the saved router
// profiles (the sites).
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
#include "api/site_resolver.h"
#include "auth/sessions.h"
#include "common/decimal.h"
#include "common/host_name.h"
#include "common/log.h"
#include "db/profiles.h"
#include "db/sites.h"
#include "db/tls_pins.h"
#include "routeros/client.h"
#include "routeros/tls_trust.h"
#include "sites/site.h"
#include "sites/site_connect.h"
#include "sites/site_registry.h"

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

// The caller's connection: whether its current site is connected, to which
// host, and which site that is (none for a typed connect not saved).
HttpResponse ConnectionState(bool connected, const std::string& host, const sites::Site* site) {
  json::object o;  // free-form: members in name order
  o["connected"] = connected;
  o["host"] = host;
  if (site && site->Id() > 0) {
    o["site_id"] = site->Id();
    o["site_name"] = site->Name();
  } else {
    o["site_id"] = nullptr;
    o["site_name"] = "";
  }
  return JsonResponse(200, ResultBody(o));
}

// Ends the caller's hold on its current site when its sign-in ends. The
// watch lives in the caller's slot; what it does runs later, outside the
// store's own notification.
std::shared_ptr<void> ClearWhenSignInEnds(RequestContext& ctx) {
  if (!ctx.caller || ctx.caller->session_key.empty()) return nullptr;
  const std::string key = ctx.caller->session_key;
  std::unique_ptr<auth::SessionStore::Watch> watch = ctx.handler.Sessions().OnEnd(
      key, [&registry = ctx.handler.Sites(), ex = ctx.handler.executor(), key] {
        asio::co_spawn(
            ex,
            [&registry, key]() -> asio::awaitable<void> {
              std::shared_ptr<sites::Site> site = registry.ClearCurrent(key);
              co_await registry.Leave(std::move(site), key, false);
            },
            [](const std::exception_ptr& e) {
              if (e) Log("site release ended by an unexpected error");
            });
      });
  return std::shared_ptr<auth::SessionStore::Watch>(std::move(watch));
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

  std::string site_name;
  if (req.profile_id > 0) {
    auto profile = db::GetRouterProfile(ctx.handler.db(), req.profile_id);
    // Whatever kept the row from being read, the operator's saved router is
    // not there to connect to.
    if (!profile) co_return ErrorResponse(Error{"profile not found", ErrorKind::kNotFound});
    if (ctx.caller) {
      auto may = MayUseSite(ctx.handler, *ctx.caller, req.profile_id);
      if (!may) co_return ErrorResponse(may.error());
      if (!*may) co_return JsonError("forbidden", 403);
    }
    req.host = profile->host;
    req.port = profile->port;
    req.username = profile->username;
    req.password = profile->password;
    req.tls = profile->tls;
    site_name = profile->name;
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

  // A saved site's session is shared: opened by whoever comes first, joined by
  // the others. A typed connect makes a site of the caller's own.
  sites::SiteRegistry& registry = ctx.handler.Sites();
  const std::string caller = ctx.CallerKey();
  std::shared_ptr<sites::Site> site = req.profile_id > 0
                                          ? registry.Open(req.profile_id, site_name)
                                          : registry.OpenUnsaved(JoinHostPort(req.host, req.port));
  // The site the caller leaves closes first when nobody else is on it, and
  // frees its router for this connect.
  if (auto previous = registry.Current(caller); previous && previous != site) {
    co_await registry.Leave(std::move(previous), caller, false);
  }
  sites::ConnectOutcome outcome;
  // Named, not a temporary inside the co_await: GCC 12 destroys such a
  // temporary twice.
  sites::SiteLogin login{.host = req.host,
                         .port = req.port,
                         .username = req.username,
                         .password = req.password,
                         .tls = req.tls,
                         .tls_pin = std::move(accepted)};
  corvane::Status st = co_await sites::ConnectSite(registry, site, ctx.handler.db(),
                                                   std::move(login), caller, &outcome);
  if (!st) {
    registry.ClearCurrent(caller);
    if (site->Id() == 0) co_await registry.Close(site);
    if (st.error().kind == ErrorKind::kConflict && outcome.tls.presented) {
      co_return UntrustedCertificate(req, pin, *outcome.tls.presented);
    }
    // Another connected site reached the same router.
    if (st.error().kind == ErrorKind::kConflict) co_return ErrorResponse(st.error());
    // A login the router refused is as much a failed connection as a dial.
    co_return ErrorResponse(st.error().Wrap("connection failed").As(ErrorKind::kRouterUnreachable));
  }
  // A certificate that passed the system's check needs no pin.
  if (!req.tls_fingerprint.empty() && outcome.tls.presented &&
      !outcome.tls.presented->unverified_because.empty()) {
    RecordPin(ctx, req, pin);
  }

  if (registry.Current(caller) != site) registry.SetCurrent(caller, site, ClearWhenSignInEnds(ctx));
  site->Touch(caller);
  ctx.site = site;
  ctx.Audit("connect", req.profile_id > 0
                           ? "profile " + std::to_string(req.profile_id) + ", " + req.host
                           : req.host);
  co_return ConnectionState(true, req.host, site.get());
}

asio::awaitable<HttpResponse> Disconnect(RequestContext& ctx) {
  const std::string caller = ctx.CallerKey();
  std::shared_ptr<sites::Site> site = ctx.handler.Sites().ClearCurrent(caller);
  ctx.site = site;
  // The site's session closes unless another operator is on it.
  co_await ctx.handler.Sites().Leave(std::move(site), caller, true);
  ctx.Audit("disconnect");
  co_return NoContent();
}

asio::awaitable<HttpResponse> ConnectionStatus(RequestContext& ctx) {
  std::shared_ptr<sites::Site> site = ctx.handler.Sites().Current(ctx.CallerKey());
  bool connected = false;
  std::string host;
  if (site && co_await site->Connected()) {
    connected = true;
    host = co_await site->Client()->Host();
  } else if (site && site->Closed() && site->Id() > 0) {
    // Closed for want of use: the caller's next request opens it again.
    connected = true;
    auto profile = db::GetRouterProfile(ctx.handler.db(), site->Id());
    if (profile) host = std::string(BareHost(profile->host));
  }
  co_return ConnectionState(connected, host, connected ? site.get() : nullptr);
}

asio::awaitable<HttpResponse> ListRouterProfiles(RequestContext& ctx) {
  auto profiles = db::ListRouterProfiles(ctx.handler.db());
  if (!profiles) co_return ErrorResponse(profiles.error());
  auto access = AccessOf(ctx.handler, ctx.caller);
  if (!access) co_return ErrorResponse(access.error());
  json::array out;
  out.reserve(profiles->size());
  for (const auto& p : *profiles) {
    if (!access->Allows(p.id)) continue;
    auto v = ProfileJson(ctx.handler.db(), p);
    if (!v) co_return ErrorResponse(v.error());
    out.push_back(std::move(*v));
  }
  co_return JsonResponse(200, ResultBody(out));
}

namespace {

// A profile as a request gives it, with its host checked and its port
// defaulted; the answer to give instead when it is not usable.
std::optional<HttpResponse> ReadProfile(const RequestContext& ctx, models::RouterProfile& out) {
  if (!DecodeRequest(ctx.request.body, out)) return JsonError(kInvalidRequestBody, 400);
  if (!NormaliseHost(out.host)) return InvalidHost();
  if (out.port == 0) out.port = out.tls ? kApiTlsPort : kApiPort;
  return std::nullopt;
}

bool SameRouter(const routeros::Login& login, const models::RouterProfile& p) {
  return login.host == p.host && login.username == p.username;
}

}  // namespace

asio::awaitable<HttpResponse> CreateRouterProfile(RequestContext& ctx) {
  models::RouterProfile profile;
  if (auto refused = ReadProfile(ctx, profile)) co_return std::move(*refused);
  auto stored = db::CreateRouterProfile(ctx.handler.db(), std::move(profile));
  if (!stored) co_return ErrorResponse(stored.error());
  // Saving the router of the caller's typed connect makes that site the
  // saved one, session and all.
  sites::SiteRegistry& registry = ctx.handler.Sites();
  std::shared_ptr<sites::Site> site = registry.Current(ctx.CallerKey());
  bool adopt = site && site->Id() == 0 && co_await site->Connected();
  if (adopt) {
    const routeros::Login login = co_await site->Client()->CurrentLogin();
    adopt = SameRouter(login, *stored);
  }
  if (adopt) {
    registry.Adopt(site, stored->id, stored->name);
    if (!site->KnownKey().empty()) {
      if (Status st = db::SetSiteRouterKey(ctx.handler.db(), stored->id, site->KnownKey()); !st) {
        Log("site router key: " + st.error().message);
      }
    }
  }
  ctx.Audit("router-profile-create", stored->name + ", " + stored->host);
  auto v = ProfileJson(ctx.handler.db(), *stored);
  if (!v) co_return ErrorResponse(v.error());
  co_return JsonResponse(201, ResultBody(*v));
}

asio::awaitable<HttpResponse> UpdateRouterProfile(RequestContext& ctx) {
  const auto id = ParseInt64(ctx.request.Param("id"));
  if (!id || *id <= 0) co_return JsonError("invalid id", 400);
  auto before = db::GetRouterProfile(ctx.handler.db(), *id);
  if (!before) {
    if (before.error().kind == ErrorKind::kNotFound) {
      co_return ErrorResponse(Error{"profile not found", ErrorKind::kNotFound});
    }
    co_return ErrorResponse(before.error());
  }
  models::RouterProfile profile;
  if (auto refused = ReadProfile(ctx, profile)) co_return std::move(*refused);
  profile.id = *id;
  const bool login_changed = profile.host != before->host || profile.port != before->port ||
                             profile.username != before->username || profile.tls != before->tls ||
                             (!profile.password.empty() && profile.password != before->password);
  auto stored = db::UpdateRouterProfile(ctx.handler.db(), std::move(profile));
  if (!stored) co_return ErrorResponse(stored.error());
  // An open session of the old address or login closes; the next request on
  // the site dials the new one.
  sites::SiteRegistry& registry = ctx.handler.Sites();
  if (auto site = registry.Find(*id)) {
    if (login_changed) {
      co_await registry.Close(site);
    } else {
      site->Rename(stored->name);
    }
  }
  ctx.Audit("router-profile-update", stored->name + ", " + stored->host);
  auto v = ProfileJson(ctx.handler.db(), *stored);
  if (!v) co_return ErrorResponse(v.error());
  co_return JsonResponse(200, ResultBody(*v));
}

asio::awaitable<HttpResponse> DeleteRouterProfile(RequestContext& ctx) {
  const auto id = ParseInt64(ctx.request.Param("id"));
  if (!id) co_return JsonError("invalid id", 400);
  if (corvane::Status st = db::DeleteRouterProfile(ctx.handler.db(), *id); !st) {
    co_return ErrorResponse(st.error());
  }
  // The site goes with its profile; its rows in the sales ledger stay.
  sites::SiteRegistry& registry = ctx.handler.Sites();
  if (auto site = registry.Find(*id)) {
    registry.ClearEverywhere(*site);
    co_await registry.Close(site);
  }
  ctx.Audit("router-profile-delete", "id " + std::to_string(*id));
  co_return NoContent();
}

}  // namespace corvane::api
