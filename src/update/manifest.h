// The update manifest that the update server publishes, and the release asset
// address derived from it.
//
// The manifest is one JSON object:
//
//   {
//     "latest_version": "1.2.0",
//     "minimum_supported_version": "1.0.0",
//     "release_date": "2026-03-01",
//     "download_url": "https://updates.example/releases/v1.2.0",
//     "notes": ["..."],
//     "sha256": {
//       "tamberly_v1.2.0_linux_arm": "<64 hex digits>",
//       "tamberly_v1.2.0_linux_arm64": "<64 hex digits>",
//       "tamberly_v1.2.0_linux_amd64": "<64 hex digits>"
//     }
//   }
//
// `sha256` maps each release asset's name to the SHA-256 of its bytes, so one
// manifest serves every platform and each build looks up only its own asset.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::update {

struct RemoteUpdateInfo {
  std::string latest_version;
  std::string minimum_supported_version;
  std::string release_date;
  std::string download_url;
  std::vector<std::string> notes;
  // Asset name -> SHA-256 digest in hexadecimal, as the manifest wrote it.
  std::map<std::string, std::string> sha256;
};

// Reads the first JSON value of `body`. Strict about types (a number where text
// belongs fails, so does a `sha256` that is not an object of strings), lenient
// about the rest: unknown members are ignored, null reads as absent. Fails when
// the value is not an object (null reads as an empty one) or is malformed.
Result<RemoteUpdateInfo> ParseManifest(std::string_view body);

// "tamberly_v<version>_<os>_<arch>" for this build.
std::string AssetName(std::string_view version);

// `base`, a "/" unless it already ends with one, and AssetName(version); empty
// when `base` is empty.
std::string BuildDownloadURL(std::string_view base, std::string_view version);

// The host of an absolute URL ("scheme://host[:port][/...]"), lower-cased,
// without brackets for an IPv6 address. Only a plain authority counts: one
// with user information ("@"), a backslash or any character that a host name
// or port cannot hold gives nothing, so that no reading of the URL other than
// this one can see another host in it.
std::optional<std::string> UrlHost(std::string_view url);

// Whether the release asset may be downloaded from `asset_url`, given the
// manifest's own address: always from the manifest's host, from another host
// only when the manifest's signature verified (the release key then vouches
// for the address). Errors, of kind kUpstream, name the host.
Status CheckDownloadHost(std::string_view asset_url, std::string_view manifest_url,
                         bool signature_verified);

// The digest that `info` gives for `asset`, lower-cased, when it is one: 64
// hexadecimal digits.
std::optional<std::string> DigestFor(const RemoteUpdateInfo& info, const std::string& asset);

}  // namespace corvane::update
