#include "update/http_fetch.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/go_format.h"

namespace corvane::update {

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  bool stopped = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!(*t->sink)(status, std::string_view(data, n))) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Options are set only once each and their failure would be a build problem
// (an old libcurl), so it is reported as the transfer's error.
template <class T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

FetchResult Fetch(Method method, const std::string& url, std::chrono::seconds limit,
                  const BodySink& sink) {
  globalInit();
  FetchResult result;
  const std::string verb = method == Method::kHead ? "Head" : "Get";
  auto fail = [&](std::string_view why) {
    result.error = Error{verb + " " + Quote(url) + ": " + std::string(why)};
    return result;
  };

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("cannot create a transfer");
  Transfer transfer{easy.get(), &sink, false};
  char errbuf[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  bool ok = set(e, CURLOPT_URL, url.c_str()) && set(e, CURLOPT_ERRORBUFFER, errbuf) &&
            // Threads of the pool must not take signals for libcurl's time-outs.
            set(e, CURLOPT_NOSIGNAL, 1L) && set(e, CURLOPT_PROTOCOLS_STR, "https") &&
            set(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(e, CURLOPT_FOLLOWLOCATION, 1L) &&
            set(e, CURLOPT_MAXREDIRS, 10L) && set(e, CURLOPT_SSL_VERIFYPEER, 1L) &&
            set(e, CURLOPT_SSL_VERIFYHOST, 2L) &&
            set(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count() * 1000)) &&
            set(e, CURLOPT_NOBODY, method == Method::kHead ? 1L : 0L) &&
            set(e, CURLOPT_WRITEFUNCTION, &onBody) && set(e, CURLOPT_WRITEDATA, &transfer);
  // libcurl's compiled-in CA bundle would otherwise win over the variables that
  // OpenSSL itself honours.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    ok = ok && set(e, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    ok = ok && set(e, CURLOPT_CAPATH, dir);
  }
  if (!ok) return fail("unsupported transfer option");

  const CURLcode code = curl_easy_perform(e);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
  if (transfer.stopped) {
    result.stopped = true;
    return result;
  }
  if (code != CURLE_OK) return fail(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code));
  return result;
}

FetchedBody FetchToMemory(const std::string& url, std::chrono::seconds limit,
                          std::size_t max_body) {
  FetchedBody out;
  const BodySink keep = [&](long, std::string_view chunk) {
    if (out.body.size() + chunk.size() > max_body) return false;
    out.body.append(chunk);
    return true;
  };
  FetchResult r = Fetch(Method::kGet, url, limit, keep);
  out.status = r.status;
  out.error = std::move(r.error);
  if (r.stopped) {
    out.error = Error{"Get " + Quote(url) + ": response body larger than " +
                      std::to_string(max_body) + " bytes"};
  }
  return out;
}

}  // namespace corvane::update
