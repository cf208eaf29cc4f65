// The self-update endpoints: the running version, the check against the
// update server's manifest, and the install, whose work runs in the background
// after the answer has gone out.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json.h"
#include "api/request_bodies.h"
#include "common/ascii.h"
#include "common/log.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/remote.h"
#include "update/semver.h"
#include "update/version.h"

namespace corvane::api {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// The answer for a manifest that could not be had; the cause goes to the log,
// since the operator's browser only needs to know which side failed. A
// manifest that this build does not trust (unsigned, or not signed by the
// release key) answers 502 naming the reason and is never read further.
HttpResponse ManifestFailure(const update::ManifestFetch& fetched) {
  Log("update manifest: " + fetched.detail.message);
  switch (fetched.failure) {
    case update::ManifestFetch::kUnreachable:
      return ErrorResponse(Error{"failed to reach update server", ErrorKind::kUpstream});
    case update::ManifestFetch::kUnsigned:
      return ErrorResponse(Error{"update manifest is not signed", ErrorKind::kUpstream});
    case update::ManifestFetch::kBadSignature:
      return ErrorResponse(fetched.detail.As(ErrorKind::kUpstream));
    case update::ManifestFetch::kBadReleaseKey:
      return ErrorResponse(fetched.detail.As(ErrorKind::kInternal));
    case update::ManifestFetch::kNone:
    case update::ManifestFetch::kInvalid:
      break;
  }
  return JsonError("invalid response from update server", 500);
}

bool IsHttps(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() && EqualFold(url.substr(0, kScheme.size()), kScheme);
}

}  // namespace

asio::awaitable<HttpResponse> GetVersion(RequestContext& /*ctx*/) {
  json::object body;
  body["version"] = update::Version();
  body["updates_signed"] = update::UpdatesSigned();
  co_return JsonResponse(200, ResultBody(body));
}

asio::awaitable<HttpResponse> CheckUpdate(RequestContext& /*ctx*/) {
  const update::ManifestFetch fetched = co_await update::FetchManifest();
  if (fetched.failure != update::ManifestFetch::kNone) co_return ManifestFailure(fetched);
  const update::RemoteUpdateInfo& info = fetched.info;

  const std::string_view current = update::Version();
  const std::string asset_url = update::BuildDownloadURL(info.download_url, info.latest_version);
  const bool below_minimum = update::SemverLt(current, info.minimum_supported_version);
  const bool needed = update::SemverGt(info.latest_version, current) || below_minimum;
  // The probe is only made for an update that is needed, and never to a host
  // that the install would refuse.
  bool reachable = false;
  if (needed && !asset_url.empty()) {
    if (Status st = update::CheckDownloadHost(asset_url, fetched.url, fetched.signature_verified);
        !st) {
      co_return ErrorResponse(st.error());
    }
    reachable = co_await update::AssetReachable(asset_url);
  }

  json::array notes;
  for (const auto& note : info.notes) notes.emplace_back(note);
  json::object body;
  body["update_available"] = needed && reachable;
  body["force_update"] = reachable && below_minimum;
  body["current_version"] = current;
  body["latest_version"] = info.latest_version;
  body["release_date"] = info.release_date;
  body["download_url"] = asset_url;
  body["notes"] = std::move(notes);
  co_return JsonResponse(200, ResultBody(body));
}

asio::awaitable<HttpResponse> InstallUpdate(RequestContext& ctx) {
  InstallRequest request;
  if (!DecodeRequest(ctx.request.body, request) || request.download_url.empty()) {
    co_return JsonError("missing download_url", 400);
  }
  const std::string& requested = request.download_url;

  // Claimed before the manifest is fetched, so that of two requests at the
  // same moment exactly one goes on; kept by the install task once it starts,
  // given back here on any refusal.
  std::optional<update::InstallClaim> claim = update::InstallClaim::TryAcquire();
  if (!claim) co_return ErrorResponse(Error{"update already in progress", ErrorKind::kConflict});

  const update::ManifestFetch fetched = co_await update::FetchManifest();
  if (fetched.failure != update::ManifestFetch::kNone) co_return ManifestFailure(fetched);
  const update::RemoteUpdateInfo& info = fetched.info;

  // Never a step back or sideways: the release must be newer than this one.
  const std::string_view current = update::Version();
  if (!update::SemverGt(info.latest_version, current)) {
    co_return JsonError("version " + info.latest_version +
                            " is not newer than the running version " + std::string(current),
                        400);
  }

  // Only what the manifest names is ever downloaded and trusted: the request
  // merely confirms which release the operator agreed to. The manifest is
  // fetched and, on a build with a release key, verified here again, whatever
  // an earlier check saw.
  const std::string asset = update::AssetName(info.latest_version);
  const std::string asset_url = update::BuildDownloadURL(info.download_url, info.latest_version);
  if (asset_url.empty()) {
    co_return JsonError("update server offers no download for this platform", 400);
  }
  if (!IsHttps(asset_url)) {
    co_return JsonError("update server's download address is not HTTPS", 400);
  }
  if (Status st = update::CheckDownloadHost(asset_url, fetched.url, fetched.signature_verified);
      !st) {
    co_return ErrorResponse(st.error());
  }
  const std::optional<std::string> digest = update::DigestFor(info, asset);
  if (!digest) co_return JsonError("update server gives no SHA-256 digest for " + asset, 400);
  if (requested != asset_url) {
    co_return JsonError("download_url is not the update server's download address", 400);
  }

  update::StartInstall(ctx.handler.executor(), std::move(*claim), asset_url, *digest);
  ctx.Audit("update-install", "version " + info.latest_version);
  json::object body;
  body["status"] = "installing";
  co_return JsonResponse(200, ResultBody(body));
}

}  // namespace corvane::api
