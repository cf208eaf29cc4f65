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
    kUnreachable,  // no answer: name resolution, connection, TLS, time-out
    kInvalid,      // an answer whose body is not the manifest
  };
  Failure failure = kNone;
  Error detail;  // why, when failure is set
  RemoteUpdateInfo info;
};

// GET UpdateOrigin() + kManifestPath and read the body, whatever the status.
boost::asio::awaitable<ManifestFetch> FetchManifest();

// HEAD `url`: true when it answers 200 (after redirects) within kCheckLimit.
boost::asio::awaitable<bool> AssetReachable(std::string url);

}  // namespace corvane::update
