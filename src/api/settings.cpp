// Router settings: the password of a router login user (menu /user), not of a
// hotspot user.
#include <string>
#include <utility>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "routeros/hotspot_settings.h"

namespace corvane::api {

namespace asio = boost::asio;

asio::awaitable<HttpResponse> ChangePassword(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  ChangePasswordRequest req;
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);
  if (req.username.empty() || req.new_password.empty()) {
    co_return JsonError("username and new_password are required", 400);
  }
  // The session keeps the password it logged in with: the open connection
  // goes on working, and a later reconnect uses the old one until the
  // operator connects again.
  std::string user = req.username;
  corvane::Status st = co_await routeros::ChangeAdminPassword(client, std::move(req.username),
                                                              std::move(req.new_password));
  if (!st) co_return ErrorResponse(st.error());
  ctx.Audit("router-password-change", "user " + user);
  co_return NoContent();
}

}  // namespace corvane::api
