// The router's hotspot user profiles: list, create, update and delete.
#include <optional>
#include <string>
#include <utility>

#include <boost/json/array.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/json_records.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "routeros/profiles.h"
#include "sales/money.h"
#include "sales/prices.h"
#include "sites/site.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Reads the price member of a profile's body and, for a valid one, the router
// it is kept for. The answer is set when the request is to be refused.
struct PriceEdit {
  PriceChange change;
  std::string router;
  std::optional<HttpResponse> refusal;
};

asio::awaitable<PriceEdit> ReadPriceEdit(RequestContext& ctx) {
  PriceEdit edit;
  if (!DecodeRequest(ctx.request.body, edit.change)) {
    edit.refusal = JsonError("price must be a whole number of the currency's smallest unit", 400);
    co_return edit;
  }
  if (!edit.change.present) co_return edit;
  if (edit.change.price && (*edit.change.price < 0 || *edit.change.price > sales::kMaxPrice)) {
    edit.refusal =
        JsonError("price must be between 0 and " + std::to_string(sales::kMaxPrice), 400);
    co_return edit;
  }
  auto router = co_await ctx.Site().RouterKey();
  if (!router) {
    edit.refusal = ErrorResponse(router.error());
    co_return edit;
  }
  edit.router = std::move(*router);
  co_return edit;
}

// Stores the price once the router took the profile.
std::optional<HttpResponse> StorePrice(RequestContext& ctx, const PriceEdit& edit,
                                       const std::string& profile) {
  if (!edit.change.present) return std::nullopt;
  if (Status st = sales::SetPrice(ctx.handler.db(), edit.router, profile, edit.change.price); !st) {
    return ErrorResponse(st.error());
  }
  ctx.Audit("price-set",
            profile + ": " + (edit.change.price ? std::to_string(*edit.change.price) : "none"));
  return std::nullopt;
}

}  // namespace

asio::awaitable<HttpResponse> ListProfiles(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  auto profiles = co_await routeros::ListProfiles(client);
  if (!profiles) co_return ErrorResponse(profiles.error());
  // Prices are corvane's: "price" joins a profile that has one.
  sales::PriceList prices;
  if (auto router = co_await ctx.Site().RouterKey()) {
    auto stored = sales::ReadPrices(ctx.handler.db(), *router);
    if (!stored) co_return ErrorResponse(stored.error());
    prices = std::move(*stored);
  }
  json::array out;
  out.reserve(profiles->size());
  for (const auto& p : *profiles) {
    json::value v = ToJsonValue(p);
    if (auto it = prices.find(p.name); it != prices.end() && v.is_object()) {
      v.as_object()["price"] = it->second;
      SortMembers(v.as_object());
    }
    out.push_back(std::move(v));
  }
  co_return JsonResponse(200, ResultBody(out));
}

asio::awaitable<HttpResponse> CreateProfile(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  models::HotspotProfile profile;
  if (!DecodeRequest(ctx.request.body, profile)) co_return JsonError(kInvalidRequestBody, 400);
  PriceEdit price = co_await ReadPriceEdit(ctx);
  if (price.refusal) co_return std::move(*price.refusal);
  // The answer echoes the request as decoded; the router's id is not read back.
  json::value echo = ToJsonValue(profile);
  if (price.change.price && echo.is_object()) {
    echo.as_object()["price"] = *price.change.price;
    SortMembers(echo.as_object());
  }
  std::string name = profile.name;
  if (corvane::Status st = co_await routeros::CreateProfile(client, std::move(profile)); !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("profile-create", name);
  if (auto refused = StorePrice(ctx, price, name)) co_return std::move(*refused);
  co_return JsonResponse(201, ResultBody(echo));
}

asio::awaitable<HttpResponse> UpdateProfile(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  models::HotspotProfile profile;
  if (!DecodeRequest(ctx.request.body, profile)) co_return JsonError(kInvalidRequestBody, 400);
  PriceEdit price = co_await ReadPriceEdit(ctx);
  if (price.refusal) co_return std::move(*price.refusal);
  // The path names the profile; a name in the body cannot rename or redirect it.
  std::string name(ctx.request.Param("name"));
  if (corvane::Status st = co_await routeros::UpdateProfile(client, name, std::move(profile));
      !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("profile-update", name);
  if (auto refused = StorePrice(ctx, price, name)) co_return std::move(*refused);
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
