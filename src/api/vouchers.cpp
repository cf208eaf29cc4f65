// Vouchers: listing, batch generation and deletion, one code or many.
#include <chrono>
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
#include "api/ledger_sync.h"
#include "api/request_bodies.h"
#include "auth/sessions.h"
#include "common/log.h"
#include "routeros/vouchers.h"
#include "sales/prices.h"
#include "sites/site.h"
#include "vouchers/voucher_options.h"
#include "vouchers/voucher_rules.h"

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
  std::shared_ptr<const ZoneRules> zone = co_await ctx.Site().Time().ExpiryZone();
  auto vouchers = co_await routeros::ListVouchers(client, std::move(zone));
  if (!vouchers) co_return ErrorResponse(vouchers.error());
  co_await ObserveVouchers(ctx.handler.Ledger(), ctx.Site(), *vouchers);
  co_return VoucherList(200, *vouchers);
}

asio::awaitable<HttpResponse> GenerateVouchers(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  GenerateRequest req;
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);
  if (req.count < 1 || req.count > kMaxBatch) {
    co_return JsonError("count must be between 1 and 500", 400);
  }
  auto options = vouchers::CheckOptions(req.options);
  if (!options) co_return ErrorResponse(options.error());
  if (req.expiry_unit.empty()) req.expiry_unit = "days";
  // An expiry the clock cannot hold is refused before the router is touched.
  if (auto check = vouchers::ExpiryInstant(req.expiry_unit, req.expiry_value,
                                           std::chrono::system_clock::now());
      !check) {
    co_return ErrorResponse(check.error());
  }

  // Every voucher the router accepts is in the sales ledger: the batch's rows
  // are written before the first add is sent, at the profile's price now.
  auto router = co_await ctx.Site().RouterKey();
  if (!router) co_return ErrorResponse(router.error());
  auto prices = sales::ReadPrices(ctx.handler.db(), *router);
  if (!prices) co_return ErrorResponse(prices.error());
  auto codes = co_await routeros::PlanVoucherCodes(client, req.count, *options);
  if (!codes) co_return ErrorResponse(codes.error());
  sales::BatchStart batch{.router = *router,
                          .profile = req.profile,
                          .price = std::nullopt,
                          .validity = vouchers::FormatValidity(req.expiry_value, req.expiry_unit),
                          .operator_name = ctx.CallerName(),
                          .created = auth::UnixNow(),
                          .codes = *codes};
  if (auto price = prices->find(req.profile); price != prices->end()) batch.price = price->second;
  auto recorded = ctx.handler.Ledger().Begin(batch);
  if (!recorded) co_return ErrorResponse(recorded.error());

  const std::string profile = req.profile;
  // Written in the router's zone when it differs from ours, once the connect
  // has learnt it.
  std::shared_ptr<const ZoneRules> zone = co_await ctx.Site().Time().ExpiryZone();
  auto result = co_await routeros::AddVouchers(client, std::move(*codes), std::move(req.profile),
                                               req.expiry_value, std::move(req.expiry_unit),
                                               std::move(zone), std::move(*options));
  std::vector<sales::AcceptedVoucher> accepted;
  accepted.reserve(result.vouchers.size());
  for (const models::Voucher& v : result.vouchers) {
    std::optional<std::int64_t> expires;
    if (v.expires_at) {
      expires = std::chrono::duration_cast<std::chrono::seconds>(v.expires_at->time_since_epoch())
                    .count();
    }
    accepted.push_back({v.name, expires});
  }
  // A failure here leaves the rows pending; the next complete listing of the
  // router settles them.
  if (Status st = ctx.handler.Ledger().Finish(*recorded, accepted); !st) {
    Log("sales ledger: " + st.error().message);
  }
  // Vouchers made before a failure stay on the router; the next listing shows
  // them, and the audit trail counts them.
  if (!result.vouchers.empty()) {
    ctx.Audit("vouchers-generate",
              "profile " + profile + ", count " + std::to_string(result.vouchers.size()));
  }
  if (result.error) co_return ErrorResponse(*result.error);
  co_return VoucherList(201, result.vouchers);
}

namespace {

// The ledger notes who deleted which sold vouchers; a failure to note it is
// logged and does not undo or fail the deletion.
asio::awaitable<void> NoteDeleted(RequestContext& ctx, std::vector<std::string> names) {
  if (names.empty()) co_return;
  auto router = co_await ctx.Site().RouterKey();
  if (!router) {
    Log("sales ledger: " + router.error().message);
    co_return;
  }
  if (Status st =
          ctx.handler.Ledger().MarkDeleted(*router, names, ctx.CallerName(), auth::UnixNow());
      !st) {
    Log("sales ledger: " + st.error().message);
  }
}

}  // namespace

asio::awaitable<HttpResponse> BulkDeleteVouchers(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  VoucherNames request;
  if (!DecodeRequest(ctx.request.body, request)) co_return JsonError(kInvalidRequestBody, 400);
  std::vector<std::string> names = std::move(request.names);
  std::string codes = JoinCodes(names);
  std::vector<std::string> removed;
  corvane::Status st = co_await routeros::BulkDeleteVouchers(client, names, &removed);
  co_await NoteDeleted(ctx, std::move(removed));
  if (!st) co_return ErrorResponse(st.error());
  ctx.Audit("vouchers-delete", std::move(codes));
  co_return NoContent();
}

asio::awaitable<HttpResponse> DeleteVoucher(RequestContext& ctx) {
  routeros::Client& client = ctx.Router();
  std::string name(ctx.request.Param("name"));
  if (corvane::Status st = co_await routeros::DeleteVoucher(client, name); !st) {
    co_return ErrorResponse(st.error());
  }
  std::vector<std::string> deleted{name};
  co_await NoteDeleted(ctx, std::move(deleted));
  ctx.Audit("vouchers-delete", std::move(name));
  co_return NoContent();
}

}  // namespace corvane::api
