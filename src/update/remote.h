// The requests that the check and the install make to the update server, each
// run on the blocking pool and awaited, so the event loop never waits on the
// network.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "update/manifest.h"

namespace corvane::update {

// Each request of the check (manifest and asset probe), whole exchange.
inline constexpr std::chrono::seconds kCheckLimit{10};
// The whole download of a release asset.
inline constexpr std::chrono::seconds kDownloadLimit{300};

struct ManifestFetch {
  enum Failure {
    kNone,
    kUnreachable,    // no answer: name resolution, connection, TLS, time-out
    kInvalid,        // an answer whose body is not the manifest
    kUnsigned,       // a release key is set and no signature could be had
    kBadSignature,   // a release key is set and the signature is not its own
    kBadReleaseKey,  // the release key itself is not one
  };
  Failure failure = kNone;
  Error detail;  // why, when failure is set
  RemoteUpdateInfo info;
  // Where the manifest was read; its host is the update server's.
  std::string url;
  // The release key's signature over the manifest verified; never without a key.
  bool signature_verified = false;
};

// GET UpdateOrigin() + kManifestPath and read the body, whatever the status.
// With a release key (64 hex digits), GET the same address + kSignatureSuffix
// too and take the manifest only when that 200 answer is the key's signature
// over the manifest's exact bytes. An empty key takes the manifest unsigned.
boost::asio::awaitable<ManifestFetch> FetchManifestWithKey(std::string release_key);

// FetchManifestWithKey with this build's release key, UpdateReleaseKey().
boost::asio::awaitable<ManifestFetch> FetchManifest();

// Whether this build takes only signed manifests.
bool UpdatesSigned();

// HEAD `url`: true when it answers 200 (after redirects) within kCheckLimit.
boost::asio::awaitable<bool> AssetReachable(std::string url);

}  // namespace corvane::update
