#include "api/json_records.h"

#include <charconv>
#include <cstdint>

#include <boost/json/object.hpp>

#include "api/json.h"

namespace corvane::api {

boost::json::value ToJsonValue(const models::RouterProfile& profile) {
  boost::json::object o;
  o["id"] = profile.ID;
  o["name"] = profile.Name;
  o["host"] = profile.Host;
  o["port"] = profile.Port;
  o["username"] = profile.Username;
  if (!profile.Password.empty()) o["password"] = profile.Password;
  o["tls"] = profile.TLS;
  return o;
}

boost::json::value ToJsonValue(const models::HotspotProfile& profile) {
  boost::json::object o;
  o["id"] = profile.ID;
  o["name"] = profile.Name;
  o["rate_limit"] = profile.RateLimit;
  o["session_timeout"] = profile.SessionTimeout;
  o["shared_users"] = profile.SharedUsers;
  return o;
}

boost::json::value ToJsonValue(const models::Voucher& voucher) {
  boost::json::object o;
  o["name"] = voucher.Name;
  o["profile"] = voucher.Profile;
  o["validity"] = voucher.Validity;
  o["expires_at"] = FormatRFC3339(voucher.ExpiresAt, TimeZone::kLocal);
  o["expired"] = voucher.Expired;
  o["comment"] = voucher.Comment;
  o["bytes_up"] = voucher.BytesUp;
  o["bytes_down"] = voucher.BytesDown;
  o["up_rate"] = voucher.UpRate;
  o["down_rate"] = voucher.DownRate;
  o["online"] = voucher.Online;
  return o;
}

namespace {

void AppendInt64(std::string& out, std::int64_t v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold every 64-bit integer
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

void AppendVoucherJson(std::string& out, const models::Voucher& voucher, RFC3339Memo& expiries) {
  // Member names are plain ASCII that needs no escaping; the values go through
  // the same string and instant writers as ToJsonValue's do in AppendJson.
  out += R"({"name":)";
  AppendJsonString(out, voucher.Name);
  out += R"(,"profile":)";
  AppendJsonString(out, voucher.Profile);
  out += R"(,"validity":)";
  AppendJsonString(out, voucher.Validity);
  out += R"(,"expires_at":")";
  expiries.Append(out, voucher.ExpiresAt);
  out += voucher.Expired ? R"(","expired":true,"comment":)" : R"(","expired":false,"comment":)";
  AppendJsonString(out, voucher.Comment);
  out += R"(,"bytes_up":)";
  AppendInt64(out, voucher.BytesUp);
  out += R"(,"bytes_down":)";
  AppendInt64(out, voucher.BytesDown);
  out += R"(,"up_rate":)";
  AppendInt64(out, voucher.UpRate);
  out += R"(,"down_rate":)";
  AppendInt64(out, voucher.DownRate);
  out += voucher.Online ? R"(,"online":true})" : R"(,"online":false})";
}

boost::json::value ToJsonValue(const routeros::Script& script) {
  boost::json::object o;
  o["id"] = script.ID;
  o["name"] = script.Name;
  o["source"] = script.Source;
  return o;
}

}  // namespace corvane::api
