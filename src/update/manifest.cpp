#include "update/manifest.h"

#include <boost/json/parser.hpp>

#include "common/ascii.h"
#include "common/hex.h"
#include "update/version.h"

namespace corvane::update {

namespace json = boost::json;

namespace {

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
    if (item.is_null()) {
      list.emplace_back();
    } else if (item.is_string()) {
      list.emplace_back(item.get_string());
    } else {
      return false;
    }
  }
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
  options.allow_invalid_utf8 = true;
  json::parser parser(json::storage_ptr(), options);
  boost::system::error_code ec;
  // Only the first value counts; whatever follows it is never read.
  parser.write_some(body.data(), body.size(), ec);
  if (ec) return Invalid(ec.message());
  const json::value value = parser.release();

  RemoteUpdateInfo info;
  if (value.is_null()) return info;
  if (!value.is_object()) return Invalid("not an object");
  const json::object& obj = value.get_object();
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
  name.append(version).append("_").append(kPlatformOS).append("_").append(kPlatformArch);
  return name;
}

std::string BuildDownloadURL(std::string_view base, std::string_view version) {
  if (base.empty()) return {};
  std::string url(base);
  if (url.back() != '/') url += '/';
  return url + AssetName(version);
}

std::optional<std::string> DigestFor(const RemoteUpdateInfo& info, const std::string& asset) {
  const auto it = info.sha256.find(asset);
  if (it == info.sha256.end() || it->second.size() != 64) return std::nullopt;
  std::string digest = it->second;
  for (char& c : digest) {
    if (HexDigitValue(c) < 0) return std::nullopt;
    c = AsciiLower(c);
  }
  return digest;
}

}  // namespace corvane::update
