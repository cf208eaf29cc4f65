// Vouchers: listing, batch generation and deletion, one code or many.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/json_records.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "routeros/vouchers.h"

namespace corvane::api {

namespace asio = boost::asio;

namespace {

constexpr std::int32_t kMaxBatch = 500;
// Bytes of one voucher in a listing, a little above the usual (about 260).
constexpr std::size_t kVoucherJsonEstimate = 288;

// The codes of a deletion for the audit trail: the first 50 of them, then how
// many more there were.
std::string JoinCodes(const std::vector<std::string>& names) {
  constexpr std::size_t kListed = 50;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kListed; ++i) {
    if (i > 0) out += ' ';
    out += names[i];
  }
  if (names.size() > kListed) out += " and " + std::to_string(names.size() - kListed) + " more";
  return out;
}

// The array is written one voucher at a time, the same bytes as ResultBody of a
// json::array: a listing of 10,000 vouchers never holds a JSON tree of all of
// them beside the records and the text (it would be the largest of the three).
HttpResponse VoucherList(int status, const std::vector<models::Voucher>& vouchers) {
  std::string body;
  body.reserve(2 + vouchers.size() * kVoucherJsonEstimate);
  body += '[';
  RFC3339Memo expiries(TimeZone::kLocal);
  for (const auto& v : vouchers) {
    if (body.size() > 1) body += ',';
    AppendVoucherJson(body, v, expiries);
  }
  body += "]\n";
  return JsonResponse(status, std::move(body));
}

}  // namespace

asio::awaitable<HttpResponse> ListVouchers(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  std::shared_ptr<const ZoneRules> zone = co_await ctx.handler.RouterTime().ExpiryZone();
  auto vouchers = co_await routeros::ListVouchers(client, std::move(zone));
  if (!vouchers) co_return ErrorResponse(vouchers.error());
  co_return VoucherList(200, *vouchers);
}

asio::awaitable<HttpResponse> GenerateVouchers(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  GenerateRequest req;
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);
  if (req.count < 1 || req.count > kMaxBatch) {
    co_return JsonError("count must be between 1 and 500", 400);
  }
  if (req.expiry_unit.empty()) req.expiry_unit = "days";

  const std::string profile = req.profile;
  // Written in the router's zone when it differs from ours, once the connect
  // has learnt it.
  std::shared_ptr<const ZoneRules> zone = co_await ctx.handler.RouterTime().ExpiryZone();
  auto result = co_await routeros::GenerateVouchers(client, std::move(req.profile), req.count,
                                                    req.expiry_value, std::move(req.expiry_unit),
                                                    std::move(zone));
  // Vouchers made before a failure stay on the router; the next listing shows
  // them, and the audit trail counts them.
  if (!result.vouchers.empty()) {
    ctx.Audit("vouchers-generate",
              "profile " + profile + ", count " + std::to_string(result.vouchers.size()));
  }
  if (result.error) co_return ErrorResponse(*result.error);
  co_return VoucherList(201, result.vouchers);
}

asio::awaitable<HttpResponse> BulkDeleteVouchers(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  VoucherNames request;
  if (!DecodeRequest(ctx.request.body, request)) co_return JsonError(kInvalidRequestBody, 400);
  std::vector<std::string> names = std::move(request.names);
  std::string codes = JoinCodes(names);
  if (corvane::Status st = co_await routeros::BulkDeleteVouchers(client, std::move(names)); !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("vouchers-delete", std::move(codes));
  co_return NoContent();
}

asio::awaitable<HttpResponse> DeleteVoucher(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  std::string name(ctx.request.Param("name"));
  if (corvane::Status st = co_await routeros::DeleteVoucher(client, name); !st) {
    co_return ErrorResponse(st.error());
  }
  ctx.Audit("vouchers-delete", std::move(name));
  co_return NoContent();
}

}  // namespace corvane::api
