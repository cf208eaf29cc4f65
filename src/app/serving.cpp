#include "app/serving.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "api/upgrader.h"
#include "common/hex.h"
#include "web/serve_static.h"

namespace corvane::app {

namespace asio = boost::asio;

namespace {

// Everything the pages use comes from their own origin: the scripts and style
// sheets of the embedded tree, the API through fetch, and the two WebSockets
// (a ws:// or wss:// URL of the page's own host and port matches 'self'). The
// voucher QR codes are SVG markup in the print preview and PNG data URLs that
// the PDF writer decodes itself, never loaded as images; the print preview
// styles itself with constructed style sheets, which the policy does not
// govern, so neither data: images nor 'unsafe-inline' styles are needed.
// Framing is refused outright: no page is meant to be shown inside another,
// and a framed page could be tricked into clicks on the router's controls.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kHardening{{
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
}};

void AddCORSHeaders(api::HttpResponse& res) {
  res.SetHeader("Access-Control-Allow-Origin", std::string(api::kDevelopmentOrigin));
  res.SetHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  res.SetHeader("Access-Control-Allow-Headers", "Content-Type");
}

// The split goes by the decoded path, as the file server and the route table
// read theirs: "/%61pi/health" is "/api/health". A path that does not decode
// is left to the file server, which answers 404.
bool ForRouteTable(const std::string& raw) {
  if (raw.find('%') == std::string::npos) {
    return raw.starts_with("/api") || raw.starts_with("/ws/");
  }
  const std::optional<std::string> path = PercentDecode(raw);
  const std::string_view p = path ? std::string_view(*path) : std::string_view(raw);
  return p.starts_with("/api") || p.starts_with("/ws/");
}

}  // namespace

RequestHandler WithSPA(api::Router& api) {
  return [&api](api::HttpRequest& req) -> asio::awaitable<api::HttpResponse> {
    if (ForRouteTable(req.path)) {
      api::HttpResponse res = co_await api.Serve(req);
      AddHardeningHeaders(res);
      co_return res;
    }
    const web::StaticAnswer answer = web::ServeStatic(
        req.method, req.path, req.Header("If-None-Match"), req.Header("Accept-Encoding"));
    api::HttpResponse res;
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.headers.emplace_back(name, value);
    res.static_body = answer.body;
    res.has_static_body = true;
    AddHardeningHeaders(res);
    co_return res;
  };
}

RequestHandler WithCORS(api::Router& next) {
  return [&next](api::HttpRequest& req) -> asio::awaitable<api::HttpResponse> {
    api::HttpResponse res;
    if (req.method == "OPTIONS") {
      res.status = 204;
    } else {
      res = co_await next.Serve(req);
    }
    AddDevelopmentHeaders(res);
    co_return res;
  };
}

void AddHardeningHeaders(api::HttpResponse& res) {
  // Most answers have none of these yet: they take the one shared copy
  // instead of four fields of their own.
  const bool has_any = std::any_of(kHardening.begin(), kHardening.end(), [&](const auto& field) {
    return !res.Header(field.first).empty();
  });
  if (!has_any && res.fixed_headers.empty()) {
    res.fixed_headers = kHardening;
    return;
  }
  for (const auto& [name, value] : kHardening) res.SetHeader(std::string(name), std::string(value));
}

void AddDevelopmentHeaders(api::HttpResponse& res) {
  AddCORSHeaders(res);
  AddHardeningHeaders(res);
}

}  // namespace corvane::app
