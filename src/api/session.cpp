// Signing in and out, the caller's own session, and creating the first admin
// on a box that has no operator yet.
#include <string>

#include <boost/json/object.hpp>

#include "api/cookies.h"
#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "auth/audit_log.h"
#include "auth/failed_sign_in_audit.h"
#include "auth/operators.h"
#include "auth/password_hash.h"
#include "auth/sessions.h"
#include "common/log.h"

namespace corvane::api {

namespace json = boost::json;

namespace {

constexpr std::string_view kBadCredentials = "invalid name or password";

HttpResponse OperatorAnswer(const std::string& name, Role role, bool local = false) {
  json::object o;
  o["name"] = name;
  o["role"] = auth::RoleName(role);
  if (local) o["local"] = true;
  return JsonResponse(200, ResultBody(o));
}

// A failed sign-in is nobody's act: it goes into the trail as "anonymous"
// with the typed name in the detail, within the trail's ration of such rows;
// past it, one row a minute counts the failures left out.
void AuditFailedSignIn(RequestContext& ctx, std::string_view typed_name) {
  auth::FailedSignInAudit& ration = ctx.handler.FailedSignIns();
  const auth::FailedSignInAudit::Verdict verdict = ration.Note(ctx.Peer());
  if (verdict.record) {
    ctx.Audit("sign-in-failed", auth::FailedSignInDetail(typed_name),
              std::string(auth::kAnonymousOperator));
    return;
  }
  const std::string count = std::to_string(verdict.suppressed) +
                            (verdict.suppressed == 1 ? " failed sign-in" : " failed sign-ins") +
                            " not recorded";
  if (verdict.counting_row) {
    if (Status st = auth::SetAuditDetail(ctx.handler.db(), *verdict.counting_row, count); !st) {
      Log(st.error().message);
    }
    return;
  }
  const auth::AuditEntry entry{.at = auth::UnixNow(),
                               .operator_name = std::string(auth::kAnonymousOperator),
                               .address = std::string(ctx.Peer()),
                               .action = "sign-in-failed-suppressed",
                               .detail = count,
                               .site = {}};
  auto row = auth::RecordAudit(ctx.handler.db(), entry);
  if (!row) {
    Log(row.error().message);
    return;
  }
  ration.CountedIn(*row);
}

// Starts a session for `op` and answers with its cookie.
HttpResponse SignedInAnswer(RequestContext& ctx, const auth::Operator& op) {
  auto token = ctx.handler.Sessions().Start(op.id);
  if (!token) return ErrorResponse(token.error());
  HttpResponse res = OperatorAnswer(op.name, op.role);
  res.SetHeader("Set-Cookie", SessionCookie(*token, ctx.handler.SecureCookies()));
  return res;
}

}  // namespace

EndpointResult SignIn(RequestContext& ctx) {
  Credentials c;
  if (!DecodeRequest(ctx.request.body, c)) co_return JsonError(kInvalidRequestBody, 400);
  const std::string address(ctx.Peer());
  auth::SignInThrottle& throttle = ctx.handler.Throttle();
  if (const std::int64_t wait = throttle.RetryAfter(address, c.name); wait > 0) {
    HttpResponse res = JsonError("too many failed sign-ins, try again later", 429);
    res.SetHeader("Retry-After", std::to_string(wait));
    co_return res;
  }

  auto found = auth::FindOperatorLogin(ctx.handler.db(), c.name);
  if (!found) co_return ErrorResponse(found.error());
  // An unknown name is checked against a dummy hash, so that the answer takes
  // as long as for a wrong password and does not tell which names exist.
  const bool known = found->has_value();
  std::string hash = known ? (*found)->password_hash : std::string();
  const bool matches = co_await auth::VerifyPasswordOffLoop(std::move(hash), std::move(c.password));
  if (!known || !matches || (*found)->op.disabled) {
    throttle.Failed(address, c.name);
    AuditFailedSignIn(ctx, c.name);
    co_return JsonError(kBadCredentials, 401);
  }
  throttle.Succeeded(address, c.name);
  const auth::Operator& op = (*found)->op;
  HttpResponse res = SignedInAnswer(ctx, op);
  if (res.status == 200) ctx.Audit("sign-in", {}, op.name);
  co_return res;
}

EndpointResult GetSession(RequestContext& ctx) {
  if (!ctx.caller) co_return JsonError("sign-in required", 401);
  co_return OperatorAnswer(ctx.caller->name, ctx.caller->role, ctx.caller->operator_id == 0);
}

EndpointResult SignOut(RequestContext& ctx) {
  if (const std::string_view token = CookieValue(ctx.request, kSessionCookie); !token.empty()) {
    if (ctx.caller && !ctx.caller->session_key.empty()) ctx.Audit("sign-out");
    ctx.handler.Sessions().End(token);
  }
  HttpResponse res = NoContent();
  res.SetHeader("Set-Cookie", ClearedSessionCookie(ctx.handler.SecureCookies()));
  co_return res;
}

EndpointResult GetSetup(RequestContext& ctx) {
  auto count = auth::CountOperators(ctx.handler.db());
  if (!count) co_return ErrorResponse(count.error());
  json::object o;
  o["needed"] = *count == 0;
  co_return JsonResponse(200, ResultBody(o));
}

EndpointResult CompleteSetup(RequestContext& ctx) {
  Credentials c;
  if (!DecodeRequest(ctx.request.body, c)) co_return JsonError(kInvalidRequestBody, 400);
  const Error taken{"an operator already exists", ErrorKind::kConflict};
  auto count = auth::CountOperators(ctx.handler.db());
  if (!count) co_return ErrorResponse(count.error());
  if (*count > 0) co_return ErrorResponse(taken);
  // Checked before the token is spent, so that a typo does not cost it.
  if (Status st = auth::CheckOperatorName(c.name); !st) co_return ErrorResponse(st.error());
  if (Status st = auth::CheckOperatorPassword(c.password); !st) {
    co_return ErrorResponse(st.error());
  }
  if (!ctx.handler.Setup().Redeem(c.token, auth::UnixNow())) {
    co_return JsonError("invalid or expired setup token", 403);
  }
  auto hash = co_await auth::HashPasswordOffLoop(std::move(c.password));
  if (!hash) co_return ErrorResponse(hash.error());
  // An operator added from the command line meanwhile wins.
  count = auth::CountOperators(ctx.handler.db());
  if (!count) co_return ErrorResponse(count.error());
  if (*count > 0) co_return ErrorResponse(taken);
  auto op = auth::AddOperator(ctx.handler.db(), c.name, Role::kAdmin, *hash, auth::UnixNow());
  if (!op) co_return ErrorResponse(op.error());
  ctx.Audit("setup", "first admin " + op->name, op->name);
  co_return SignedInAnswer(ctx, *op);
}

}  // namespace corvane::api
