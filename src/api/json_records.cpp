#include "api/json_records.h"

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

boost::json::value ToJsonValue(const routeros::Script& script) {
  boost::json::object o;
  o["id"] = script.ID;
  o["name"] = script.Name;
  o["source"] = script.Source;
  return o;
}

}  // namespace corvane::api
