// Printing: the hotspot's login link that a voucher's QR may carry, and the
// settings every printed voucher shares.
#include <string>
#include <utility>

#include <boost/json/object.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "print/print_settings.h"
#include "routeros/hotspot_login.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Both the read and the write endpoint answer with this one shape, so a saved header comes back
// exactly as GetPrintSettings shows it.
json::object PrintSettingsJson(const print::PrintSettings& s) {
  json::object out;
  out["header"] = s.header;
  return out;
}

}  // namespace

asio::awaitable<HttpResponse> GetLoginLink(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  auto login = co_await routeros::GetHotspotLogin(client);
  if (!login) co_return ErrorResponse(login.error());
  json::object out;
  // "http_pap" tells whether the hotspot's login methods include http-pap, as LoginByAllows finds
  // in the login_by text.
  out["http_pap"] = routeros::LoginByAllows(login->login_by, "http-pap");
  out["login_by"] = login->login_by;
  out["login_url"] = routeros::LoginUrl(*login);
  co_return JsonResponse(200, ResultBody(out));
}

asio::awaitable<HttpResponse> GetPrintSettings(RequestContext& ctx) {
  auto settings = print::ReadPrintSettings(ctx.handler.db());
  if (!settings) co_return ErrorResponse(settings.error());
  co_return JsonResponse(200, ResultBody(PrintSettingsJson(*settings)));
}

asio::awaitable<HttpResponse> SetPrintSettings(RequestContext& ctx) {
  PrintSettingsRequest req;
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);
  const print::PrintSettings settings{.header = std::move(req.header)};
  // Validation runs before the write, so a header that PrintSettingsProblem rejects is answered
  // 400 and never reaches the database.
  if (auto problem = print::PrintSettingsProblem(settings)) co_return JsonError(*problem, 400);
  if (Status st = print::WritePrintSettings(ctx.handler.db(), settings); !st) {
    co_return ErrorResponse(st.error());
  }
  // The audit row is added only after the write succeeded, and it carries the new header text.
  ctx.Audit("print-settings-set", "header " + settings.header);
  co_return JsonResponse(200, ResultBody(PrintSettingsJson(settings)));
}

}  // namespace corvane::api
