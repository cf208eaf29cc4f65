#include "update/remote.h"

#include "common/blocking_pool.h"
#include "common/go_format.h"
#include "update/http_fetch.h"
#include "update/origin.h"
#include "update/signature.h"

namespace corvane::update {

namespace asio = boost::asio;

namespace {

// Far above any real manifest; a server that sends more is not one.
constexpr std::size_t kMaxManifest = 1 << 20;
// A signature is 88 characters of base64; room for a line feed and more.
constexpr std::size_t kMaxSignature = 1024;

struct Fetched {
  FetchedBody manifest;
  std::optional<FetchedBody> signature;  // fetched only with a release key
};

}  // namespace

bool UpdatesSigned() {
  return !UpdateReleaseKey().empty();
}

asio::awaitable<ManifestFetch> FetchManifest() {
  std::string key = UpdateReleaseKey();
  ManifestFetch fetched = co_await FetchManifestWithKey(std::move(key));
  co_return fetched;
}

asio::awaitable<ManifestFetch> FetchManifestWithKey(std::string release_key) {
  ManifestFetch out;
  out.url = UpdateOrigin() + kManifestPath;
  std::optional<ReleaseKey> key;
  if (!release_key.empty()) {
    auto parsed = ParseReleaseKey(release_key);
    if (!parsed) {
      out.failure = ManifestFetch::kBadReleaseKey;
      out.detail = parsed.error();
      co_return out;
    }
    key = *parsed;
  }

  auto fetch = [url = out.url, with_signature = key.has_value()] {
    Fetched f;
    f.manifest = FetchToMemory(url, kCheckLimit, kMaxManifest);
    if (with_signature && !f.manifest.error) {
      f.signature = FetchToMemory(url + kSignatureSuffix, kCheckLimit, kMaxSignature);
    }
    return f;
  };
  Fetched fetched = co_await RunBlocking(std::move(fetch));
  if (fetched.manifest.error) {
    // A status means the server answered and the body broke off or overflowed:
    // the answer is there but unreadable.
    out.failure =
        fetched.manifest.status == 0 ? ManifestFetch::kUnreachable : ManifestFetch::kInvalid;
    out.detail = *fetched.manifest.error;
    co_return out;
  }
  // The signature is checked before a byte of the manifest is read as JSON.
  if (key) {
    const FetchedBody& sig = *fetched.signature;
    if (sig.error || sig.status != 200) {
      out.failure = ManifestFetch::kUnsigned;
      out.detail = sig.error ? *sig.error
                             : Error{"Get " + Quote(out.url + kSignatureSuffix) + ": HTTP " +
                                     std::to_string(sig.status)};
      co_return out;
    }
    if (Status st = VerifyManifestSignature(fetched.manifest.body, sig.body, *key); !st) {
      out.failure = ManifestFetch::kBadSignature;
      out.detail = st.error();
      co_return out;
    }
    out.signature_verified = true;
  }
  auto info = ParseManifest(fetched.manifest.body);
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
