/*
 * Turns the API's records into JSON text. ToJsonValue builds a boost::json object for each record
 * type, adding members in field order. AppendVoucherJson writes the same voucher text straight
 * into a string: AppendInt64 writes the integers and the caller's RFC3339Memo writes the expiry.
 * Optional members appear only when the record has a value for them, and both voucher writers test
 * the same three conditions so their outputs agree.
 */
#include "api/json_records.h"

#include <charconv>
#include <cstdint>

#include <boost/json/object.hpp>

#include "api/json.h"

namespace corvane::api {

boost::json::value ToJsonValue(const models::RouterProfile& profile) {
  boost::json::object o;
  o["id"] = profile.id;
  o["name"] = profile.name;
  o["host"] = profile.host;
  o["port"] = profile.port;
  o["username"] = profile.username;
  // An empty password leaves the member out entirely rather than sending "".
  if (!profile.password.empty()) o["password"] = profile.password;
  o["tls"] = profile.tls;
  return o;
}

boost::json::value ToJsonValue(const models::HotspotProfile& profile) {
  boost::json::object o;
  o["id"] = profile.id;
  o["name"] = profile.name;
  o["rate_limit"] = profile.rate_limit;
  o["session_timeout"] = profile.session_timeout;
  o["shared_users"] = profile.shared_users;
  return o;
}

boost::json::value ToJsonValue(const models::Voucher& voucher) {
  boost::json::object o;
  o["name"] = voucher.name;
  o["profile"] = voucher.profile;
  o["validity"] = voucher.validity;
  // The expiry is written as RFC 3339 text in the local zone, not as a number.
  o["expires_at"] = FormatRFC3339(voucher.expires_at, TimeZone::kLocal);
  o["expired"] = voucher.expired;
  o["comment"] = voucher.comment;
  o["bytes_up"] = voucher.bytes_up;
  o["bytes_down"] = voucher.bytes_down;
  o["up_rate"] = voucher.up_rate;
  o["down_rate"] = voucher.down_rate;
  o["online"] = voucher.online;
  if (!voucher.password.empty()) o["password"] = voucher.password;
  // Only positive limits are written, so a limit of zero, or a negative one, is left out.
  if (voucher.limit_bytes_total > 0) o["limit_bytes_total"] = voucher.limit_bytes_total;
  if (voucher.limit_uptime > 0) o["limit_uptime"] = voucher.limit_uptime;
  return o;
}

namespace {

// Writes `v` in decimal with std::to_chars. The longest value, -9223372036854775808, takes 20
// characters, which fits in `buf`.
void AppendInt64(std::string& out, std::int64_t v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold every 64-bit integer
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

// Members must stay in the same order and under the same conditions as ToJsonValue's voucher form,
// or the two outputs stop matching.
void AppendVoucherJson(std::string& out, const models::Voucher& voucher, RFC3339Memo& expiries) {
  // Member names are plain ASCII that needs no escaping; the values go through
  // the same string and instant writers as ToJsonValue's do in AppendJson.
  out += R"({"name":)";
  AppendJsonString(out, voucher.name);
  out += R"(,"profile":)";
  AppendJsonString(out, voucher.profile);
  out += R"(,"validity":)";
  AppendJsonString(out, voucher.validity);
  // The opening quote of the expiry is part of this literal, so the memo appends only the bare
  // timestamp text.
  out += R"(,"expires_at":")";
  expiries.Append(out, voucher.expires_at);
  // One literal closes the expiry's quote, writes the boolean and opens the next member.
  out += voucher.expired ? R"(","expired":true,"comment":)" : R"(","expired":false,"comment":)";
  AppendJsonString(out, voucher.comment);
  out += R"(,"bytes_up":)";
  AppendInt64(out, voucher.bytes_up);
  out += R"(,"bytes_down":)";
  AppendInt64(out, voucher.bytes_down);
  out += R"(,"up_rate":)";
  AppendInt64(out, voucher.up_rate);
  out += R"(,"down_rate":)";
  AppendInt64(out, voucher.down_rate);
  out += voucher.online ? R"(,"online":true)" : R"(,"online":false)";
  if (!voucher.password.empty()) {
    out += R"(,"password":)";
    AppendJsonString(out, voucher.password);
  }
  if (voucher.limit_bytes_total > 0) {
    out += R"(,"limit_bytes_total":)";
    AppendInt64(out, voucher.limit_bytes_total);
  }
  if (voucher.limit_uptime > 0) {
    out += R"(,"limit_uptime":)";
    AppendInt64(out, voucher.limit_uptime);
  }
  // Closes the object; nothing separates it from the next voucher, so a listing's caller adds any
  // commas.
  out += '}';
}

boost::json::value ToJsonValue(const routeros::Script& script) {
  boost::json::object o;
  o["id"] = script.id;
  o["name"] = script.name;
  o["source"] = script.source;
  return o;
}

}  // namespace corvane::api
