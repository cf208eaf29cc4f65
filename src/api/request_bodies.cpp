/*
 * Decodes each endpoint's JSON body into its request record. Every overload first parses the body
 * with ParseRequestObject and fails at once on anything that is not an object. It then reads the
 * members it knows through a RecordReader, one call per member, and lets r.ok() settle the result
 * at the end. Optional members go through ReadOptional, which sets a field only when its member is
 * present and not null. The attribute map and the price change are read by hand, because their
 * rules differ from those of a fixed record.
 */
#include "api/request_bodies.h"

#include "api/json_request.h"
#include "common/utf8.h"

#include <utility>

namespace corvane::api {

namespace {

// A member that is absent and one that is JSON null count alike, so a client can send null to mean
// "not given".
bool Present(const boost::json::object& obj, std::string_view member) {
  const boost::json::value* v = obj.if_contains(member);
  return v != nullptr && !v->is_null();
}

// A member that stays unset unless the body holds it (and not as null).
void ReadOptional(RecordReader& r, const boost::json::object& obj, std::string_view member,
                  std::optional<std::int64_t>& out) {
  std::int64_t n = 0;
  // The optional is set only when the member is present and Int64 accepts it; otherwise it stays
  // as the caller left it.
  if (Present(obj, member) && r.Int64(member, n)) out = n;
}
void ReadOptional(RecordReader& r, const boost::json::object& obj, std::string_view member,
                  std::optional<std::string>& out) {
  std::string text;
  // The value is moved into the optional only after String succeeded, so a wrong type never leaves
  // it set.
  if (Present(obj, member) && r.String(member, text)) out = std::move(text);
}

}  // namespace

bool DecodeRequest(std::string_view body, Credentials& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("name", out.name);
  r.String("password", out.password);
  r.String("token", out.token);
  return r.ok();
}

bool DecodeRequest(std::string_view body, ConnectRequest& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("host", out.host);
  r.Int32("port", out.port);
  r.String("username", out.username);
  r.String("password", out.password);
  r.Bool("tls", out.tls);
  r.Int64("profile_id", out.profile_id);
  r.String("tls_fingerprint", out.tls_fingerprint);
  return r.ok();
}

bool DecodeRequest(std::string_view body, SshHostKeyRequest& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("host", out.host);
  // With no port or a null one, the field stays unset rather than becoming 0.
  ReadOptional(r, *obj, "port", out.port);
  r.String("fingerprint", out.fingerprint);
  return r.ok();
}

bool DecodeRequest(std::string_view body, models::RouterProfile& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("name", out.name);
  r.String("host", out.host);
  std::int32_t port = 0;
  r.Int32("port", port);
  // out.port is always overwritten here, with 0 when Int32 leaves the local untouched.
  out.port = port;
  r.String("username", out.username);
  r.String("password", out.password);
  r.Bool("tls", out.tls);
  return r.ok();
}

bool DecodeRequest(std::string_view body, HotspotAdminRequest& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("name", out.name);
  r.String("password", out.password);
  r.String("profile", out.profile);
  return r.ok();
}

bool DecodeRequest(std::string_view body, routeros::HotspotSetupConfig& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("interface", out.interface);
  r.String("local_address", out.local_address);
  r.Bool("masquerade", out.masquerade);
  r.String("address_pool", out.address_pool);
  r.String("smtp_server", out.smtp_server);
  r.String("dns_servers", out.dns_servers);
  r.String("dns_name", out.dns_name);
  return r.ok();
}

bool DecodeRequest(std::string_view body, routeros::AttributeMap& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  for (const auto& member : *obj) {
    // Null members are skipped, so {"x": null} adds nothing instead of failing the body.
    if (member.value().is_null()) continue;
    // A number, bool, array or object value fails the whole body, but members decoded before it
    // may already sit in `out`.
    if (!member.value().is_string()) return false;
    // Each member becomes one "=name=value" word: a name holding "=" would
    // split differently on the router, and a dot-prefixed name such as ".id"
    // would pick which object the command changes.
    const std::string_view name = member.key();
    if (name.empty() || name.front() == '.' || name.find('=') != std::string_view::npos) {
      return false;
    }
    // Both name and value pass through ToValidUtf8 before they are stored.
    out[ToValidUtf8(member.key())] = ToValidUtf8(member.value().get_string());
  }
  return true;
}

bool DecodeRequest(std::string_view body, SsidRequest& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("ssid", out.ssid);
  return r.ok();
}

bool DecodeRequest(std::string_view body, models::HotspotProfile& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("id", out.id);
  r.String("name", out.name);
  r.String("rate_limit", out.rate_limit);
  r.String("session_timeout", out.session_timeout);
  r.String("shared_users", out.shared_users);
  return r.ok();
}

bool DecodeRequest(std::string_view body, GenerateRequest& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("profile", out.profile);
  r.Int32("count", out.count);
  r.Int32("expiry_value", out.expiry_value);
  r.String("expiry_unit", out.expiry_unit);
  vouchers::RequestedOptions& o = out.options;
  // Each option is set only when present and not null, so the options can tell "not asked" apart
  // from a zero or empty value.
  ReadOptional(r, *obj, "length", o.length);
  ReadOptional(r, *obj, "charset", o.charset);
  ReadOptional(r, *obj, "prefix", o.prefix);
  ReadOptional(r, *obj, "password", o.password);
  ReadOptional(r, *obj, "limit_bytes_total", o.limit_bytes_total);
  ReadOptional(r, *obj, "limit_uptime", o.limit_uptime);
  return r.ok();
}

bool DecodeRequest(std::string_view body, VoucherNames& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.StringList("names", out.names);
  return r.ok();
}

bool DecodeRequest(std::string_view body, AddScriptRequest& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("name", out.name);
  r.String("source", out.source);
  return r.ok();
}

bool DecodeRequest(std::string_view body, PriceChange& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  const boost::json::value* price = obj->if_contains("price");
  // With no price member the call succeeds and present stays false, which leaves the stored price
  // as it is.
  if (price == nullptr) return true;
  out.present = true;
  // A null price sets present but leaves price empty, which is what clears a stored price.
  if (price->is_null()) return true;
  RecordReader r(*obj);
  std::int64_t value = 0;
  // A price that Int64 rejects, such as text or a fraction, fails the body at once.
  if (!r.Int64("price", value)) return false;
  out.price = value;
  return r.ok();
}

bool DecodeRequest(std::string_view body, CurrencyRequest& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("code", out.code);
  r.String("symbol", out.symbol);
  r.Int32("decimals", out.decimals);
  return r.ok();
}

bool DecodeRequest(std::string_view body, PrintSettingsRequest& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("header", out.header);
  return r.ok();
}

bool DecodeRequest(std::string_view body, RouterFixRequest& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("fix", out.fix);
  r.String("time_zone_name", out.time_zone_name);
  return r.ok();
}

bool DecodeRequest(std::string_view body, ChangePasswordRequest& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("username", out.username);
  r.String("new_password", out.new_password);
  return r.ok();
}

bool DecodeRequest(std::string_view body, InstallRequest& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  r.String("download_url", out.download_url);
  return r.ok();
}

bool DecodeRequest(std::string_view body, OperatorChange& out) {
  auto obj = ParseRequestObject(body);
  if (!obj) return false;
  RecordReader r(*obj);
  std::string text;
  bool flag = false;
  // Each member is read only when it is present and not null; `text` is reused, and each
  // successful read overwrites it before it is copied out.
  if (obj->if_contains("name") && !obj->at("name").is_null() && r.String("name", text)) {
    out.name = text;
  }
  if (obj->if_contains("password") && !obj->at("password").is_null() &&
      r.String("password", text)) {
    out.password = text;
  }
  if (obj->if_contains("role") && !obj->at("role").is_null() && r.String("role", text)) {
    out.role = text;
  }
  if (obj->if_contains("disabled") && !obj->at("disabled").is_null() && r.Bool("disabled", flag)) {
    out.disabled = flag;
  }
  std::vector<std::int64_t> ids;
  // An empty array still sets sites, to an empty vector, which differs from an absent member.
  if (obj->if_contains("sites") && !obj->at("sites").is_null() && r.Int64List("sites", ids)) {
    out.sites = std::move(ids);
  }
  // A member of the wrong type leaves its field unset, and r.ok() then fails the body.
  return r.ok();
}

}  // namespace corvane::api
