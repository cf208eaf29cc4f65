// The router's hotspot user profiles: list, create, update and delete.
#include <boost/json/array.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/json_records.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "routeros/profiles.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;

asio::awaitable<HttpResponse> ListProfiles(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  auto profiles = co_await routeros::ListProfiles(client);
  if (!profiles) co_return ErrorResponse(profiles.error());
  json::array out;
  out.reserve(profiles->size());
  for (const auto& p : *profiles) out.push_back(ToJsonValue(p));
  co_return JsonResponse(200, ResultBody(out));
}

asio::awaitable<HttpResponse> CreateProfile(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  models::HotspotProfile profile;
  if (!DecodeRequest(ctx.request.body, profile)) co_return JsonError(kInvalidRequestBody, 400);
  // The answer echoes the request as decoded; the router's id is not read back.
  json::value echo = ToJsonValue(profile);
  std::string name = profile.name;
  if (corvane::Status st = co_await routeros::CreateProfile(client, std::move(profile)); !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("profile-create", std::move(name));
  co_return JsonResponse(201, ResultBody(echo));
}

asio::awaitable<HttpResponse> UpdateProfile(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  models::HotspotProfile profile;
  if (!DecodeRequest(ctx.request.body, profile)) co_return JsonError(kInvalidRequestBody, 400);
  // The path names the profile; a name in the body cannot rename or redirect it.
  std::string name(ctx.request.Param("name"));
  if (corvane::Status st = co_await routeros::UpdateProfile(client, name, std::move(profile));
      !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("profile-update", std::move(name));
  co_return NoContent();
}

asio::awaitable<HttpResponse> DeleteProfile(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  std::string name(ctx.request.Param("name"));
  if (corvane::Status st = co_await routeros::DeleteProfile(client, name); !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("profile-delete", std::move(name));
  co_return NoContent();
}

}  // namespace corvane::api
