// Router settings: the password of a router login user (menu /user), not of a
// hotspot user.
#include <string>
#include <utility>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json_request.h"
#include "routeros/hotspot_settings.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

struct changePasswordRequest {
  std::string Username;
  std::string NewPassword;
};

bool Decode(std::string_view body, changePasswordRequest& req) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("username", req.Username);
  r.String("new_password", req.NewPassword);
  return r.ok();
}

}  // namespace

asio::awaitable<HttpResponse> ChangePassword(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  changePasswordRequest req;
  if (!Decode(ctx.request.body, req)) co_return jsonError(kInvalidRequestBody, 400);
  if (req.Username.empty() || req.NewPassword.empty()) {
    co_return jsonError("username and new_password are required", 400);
  }
  // The session keeps the password it logged in with: the open connection
  // goes on working, and a later reconnect uses the old one until the
  // operator connects again.
  corvane::Status st = co_await routeros::ChangeAdminPassword(client, std::move(req.Username),
                                                              std::move(req.NewPassword));
  if (!st) co_return ErrorResponse(st.error());
  co_return NoContent();
}

}  // namespace corvane::api
