#include "update/remote.h"

#include "common/blocking_pool.h"
#include "update/http_fetch.h"
#include "update/origin.h"

namespace corvane::update {

namespace asio = boost::asio;

namespace {

// Far above any real manifest; a server that sends more is not one.
constexpr std::size_t kMaxManifest = 1 << 20;

}  // namespace

asio::awaitable<ManifestFetch> FetchManifest() {
  const std::string url = UpdateOrigin() + kManifestPath;
  auto fetch = [url] { return FetchToMemory(url, kCheckLimit, kMaxManifest); };
  FetchedBody fetched = co_await RunBlocking(std::move(fetch));
  ManifestFetch out;
  if (fetched.error) {
    // A status means the server answered and the body broke off or overflowed:
    // the answer is there but unreadable.
    out.failure = fetched.status == 0 ? ManifestFetch::kUnreachable : ManifestFetch::kInvalid;
    out.detail = *fetched.error;
    co_return out;
  }
  auto info = ParseManifest(fetched.body);
  if (!info) {
    out.failure = ManifestFetch::kInvalid;
    out.detail = info.error();
    co_return out;
  }
  out.info = std::move(*info);
  co_return out;
}

asio::awaitable<bool> AssetReachable(std::string url) {
  auto probe = [url = std::move(url)] {
    const BodySink ignore = [](long, std::string_view) { return true; };
    return Fetch(Method::kHead, url, kCheckLimit, ignore);
  };
  const FetchResult r = co_await RunBlocking(std::move(probe));
  co_return !r.error && !r.stopped && r.status == 200;
}

}  // namespace corvane::update
