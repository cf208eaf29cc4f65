/*
 * Turns the update server's manifest body into a RemoteUpdateInfo, builds the release asset's name
 * and download address from a version, and judges download addresses. ParseManifest reads the
 * first JSON value through per-type readers that leave absent or null members empty. UrlHost
 * accepts only a plain scheme and authority and returns the lower-cased host. CheckDownloadHost
 * compares that host with the manifest's own. DigestFor picks and normalises this build's digest
 * from the parsed sha256 map.
 */
#include "update/manifest.h"

#include <boost/json/parser.hpp>

#include "common/ascii.h"
#include "common/hex.h"
#include "update/version.h"

namespace corvane::update {

namespace json = boost::json;

namespace {

bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

Error Invalid(std::string_view why) {
  return Error{"manifest: " + std::string(why)};
}

// Each reader leaves `out` alone when the member is absent or null and returns
// false when its type does not fit.
bool ReadString(const json::object& obj, std::string_view name, std::string& out) {
  const json::value* v = obj.if_contains(name);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

bool ReadStringList(const json::object& obj, std::string_view name, std::vector<std::string>& out) {
  const json::value* v = obj.if_contains(name);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_array()) return false;
  std::vector<std::string> list;
  for (const json::value& item : v->get_array()) {
    // A null entry stays in the list as an empty string, so the other notes keep their positions.
    if (item.is_null()) {
      list.emplace_back();
    } else if (item.is_string()) {
      list.emplace_back(item.get_string());
    } else {
      return false;
    }
  }
  // `out` is replaced only after every item has passed, so a wrong-typed item leaves the caller's
  // list as it was.
  out = std::move(list);
  return true;
}

bool ReadStringMap(const json::object& obj, std::string_view name,
                   std::map<std::string, std::string>& out) {
  const json::value* v = obj.if_contains(name);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_object()) return false;
  std::map<std::string, std::string> map;
  for (const auto& member : v->get_object()) {
    // Unlike in notes, a null digest is dropped, so DigestFor later finds no entry for that asset.
    if (member.value().is_null()) continue;
    if (!member.value().is_string()) return false;
    map[std::string(member.key())] = std::string(member.value().get_string());
  }
  out = std::move(map);
  return true;
}

}  // namespace

Result<RemoteUpdateInfo> ParseManifest(std::string_view body) {
  json::parse_options options;
  // Strings holding bytes that are not valid UTF-8 are read as they are instead of failing the
  // parse.
  options.allow_invalid_utf8 = true;
  json::parser parser(json::storage_ptr(), options);
  boost::system::error_code ec;
  // Only the first value counts; whatever follows it is never read.
  parser.write_some(body.data(), body.size(), ec);
  if (ec) return Invalid(ec.message());
  const json::value value = parser.release();

  RemoteUpdateInfo info;
  // A bare `null` body gives a RemoteUpdateInfo with every member empty, not an error.
  if (value.is_null()) return info;
  if (!value.is_object()) return Invalid("not an object");
  const json::object& obj = value.get_object();
  // The && chain stops at the first member of the wrong type; the partly filled info is then
  // discarded.
  const bool ok = ReadString(obj, "latest_version", info.latest_version) &&
                  ReadString(obj, "minimum_supported_version", info.minimum_supported_version) &&
                  ReadString(obj, "release_date", info.release_date) &&
                  ReadString(obj, "download_url", info.download_url) &&
                  ReadStringList(obj, "notes", info.notes) &&
                  ReadStringMap(obj, "sha256", info.sha256);
  if (!ok) return Invalid("member of the wrong type");
  return info;
}

std::string AssetName(std::string_view version) {
  std::string name = "tamberly_v";
  // Version "1.2.0" gives "tamberly_v1.2.0_" followed by this build's OS, "_" and architecture.
  name.append(version).append("_").append(kPlatformOS).append("_").append(kPlatformArch);
  return name;
}

std::string BuildDownloadURL(std::string_view base, std::string_view version) {
  // This check also keeps url.back() from being called on an empty string.
  if (base.empty()) return {};
  std::string url(base);
  if (url.back() != '/') url += '/';
  return url + AssetName(version);
}

std::optional<std::string> UrlHost(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  for (const char c : url.substr(0, scheme_end)) {
    if (!IsAsciiAlpha(c)) return std::nullopt;
  }
  std::string_view authority = url.substr(scheme_end + 3);
  // The authority ends at the first "/", "?" or "#", whichever comes first.
  authority = authority.substr(0, authority.find_first_of("/?#"));

  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
    for (const char c : host) {
      if (HexDigitValue(c) < 0 && c != ':' && c != '.') return std::nullopt;
    }
  } else {
    // Only the first colon splits host from port, so a second colon lands in the port and fails
    // the digit check.
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    for (const char c : host) {
      if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '.' && c != '-') return std::nullopt;
    }
  }
  for (const char c : port) {
    if (!IsAsciiDigit(c)) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  return AsciiLower(host);
}

Status CheckDownloadHost(std::string_view asset_url, std::string_view manifest_url,
                         bool signature_verified) {
  const std::optional<std::string> asset_host = UrlHost(asset_url);
  if (!asset_host) {
    return Error{"update server's download address has no plain host name", ErrorKind::kUpstream};
  }
  // A verified signature lets the asset lie on any host that UrlHost can read.
  if (signature_verified) return {};
  // When the manifest address has no readable host, the engaged asset host never equals it, so the
  // download is refused.
  if (asset_host != UrlHost(manifest_url)) {
    return Error{"update server's download address is on another host (" + *asset_host +
                     ") than the update server; only a signed manifest may name another host",
                 ErrorKind::kUpstream};
  }
  return {};
}

std::optional<std::string> DigestFor(const RemoteUpdateInfo& info, const std::string& asset) {
  const auto it = info.sha256.find(asset);
  // A digest must be exactly 64 characters; a missing entry or any other length gives nothing.
  if (it == info.sha256.end() || it->second.size() != 64) return std::nullopt;
  std::string digest = it->second;
  for (char& c : digest) {
    if (HexDigitValue(c) < 0) return std::nullopt;
    // Upper-case digits are accepted and lowered, so the result compares equal to FileSha256's
    // lower-case output.
    c = AsciiLower(c);
  }
  return digest;
}

}  // namespace corvane::update
