#include "update/http_fetch.h"

#include <dlfcn.h>

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/go_format.h"

namespace corvane::update {

namespace {

// libcurl is opened on the first transfer instead of being linked: linked, it
// and the two dozen libraries it needs (GnuTLS, Kerberos, LDAP, libidn2, ...)
// are mapped, relocated and constructed at every start, which cost about 4 MiB
// of resident memory and a good part of the start-up time of a program that
// may never check for an update. The package still depends on libcurl4.
constexpr const char* kLibcurl = "libcurl.so.4";

struct Libcurl {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL* easy) = nullptr;
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* easy) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  // Why the library could not be used; empty when it can.
  std::string failure;
};

template <class Fn>
bool BindSymbol(void* lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  return fn != nullptr;
}

Libcurl LoadLibcurl() {
  Libcurl api;
  // Kept open for the life of the process, as a linked library would be.
  void* lib = ::dlopen(kLibcurl, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    api.failure = why != nullptr ? why : std::string("cannot load ") + kLibcurl;
    return api;
  }
  if (!BindSymbol(lib, "curl_global_init", api.global_init) ||
      !BindSymbol(lib, "curl_easy_init", api.easy_init) ||
      !BindSymbol(lib, "curl_easy_cleanup", api.easy_cleanup) ||
      !BindSymbol(lib, "curl_easy_setopt", api.easy_setopt) ||
      !BindSymbol(lib, "curl_easy_getinfo", api.easy_getinfo) ||
      !BindSymbol(lib, "curl_easy_perform", api.easy_perform) ||
      !BindSymbol(lib, "curl_easy_strerror", api.easy_strerror)) {
    api.failure = std::string(kLibcurl) + " lacks a function this program calls";
    return api;
  }
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    api.failure = std::string(kLibcurl) + ": global initialisation failed";
  }
  return api;
}

// Loaded and initialised once, by the first transfer of any thread.
const Libcurl& Curl() {
  static const Libcurl kApi = LoadLibcurl();
  return kApi;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { Curl().easy_cleanup(easy); }
};

struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  bool stopped = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  Curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!(*t->sink)(status, std::string_view(data, n))) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Options are set only once each and their failure would be a build problem
// (an old libcurl), so it is reported as the transfer's error.
template <class T>
bool Set(CURL* easy, CURLoption option, T value) {
  return Curl().easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

FetchResult Fetch(Method method, const std::string& url, std::chrono::seconds limit,
                  const BodySink& sink) {
  FetchResult result;
  const std::string verb = method == Method::kHead ? "Head" : "Get";
  auto fail = [&](std::string_view why) {
    result.error = Error{verb + " " + Quote(url) + ": " + std::string(why)};
    return result;
  };

  const Libcurl& api = Curl();
  if (!api.failure.empty()) return fail(api.failure);
  std::unique_ptr<CURL, EasyDeleter> easy(api.easy_init());
  if (!easy) return fail("cannot create a transfer");
  Transfer transfer{easy.get(), &sink, false};
  char errbuf[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  bool ok = Set(e, CURLOPT_URL, url.c_str()) && Set(e, CURLOPT_ERRORBUFFER, errbuf) &&
            // Threads of the pool must not take signals for libcurl's time-outs.
            Set(e, CURLOPT_NOSIGNAL, 1L) && Set(e, CURLOPT_PROTOCOLS_STR, "https") &&
            Set(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") && Set(e, CURLOPT_FOLLOWLOCATION, 1L) &&
            Set(e, CURLOPT_MAXREDIRS, 10L) && Set(e, CURLOPT_SSL_VERIFYPEER, 1L) &&
            Set(e, CURLOPT_SSL_VERIFYHOST, 2L) &&
            Set(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count() * 1000)) &&
            Set(e, CURLOPT_NOBODY, method == Method::kHead ? 1L : 0L) &&
            Set(e, CURLOPT_WRITEFUNCTION, &OnBody) && Set(e, CURLOPT_WRITEDATA, &transfer);
  // libcurl's compiled-in CA bundle would otherwise win over the variables that
  // OpenSSL itself honours.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    ok = ok && Set(e, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    ok = ok && Set(e, CURLOPT_CAPATH, dir);
  }
  if (!ok) return fail("unsupported transfer option");

  const CURLcode code = api.easy_perform(e);
  api.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
  if (transfer.stopped) {
    result.stopped = true;
    return result;
  }
  if (code != CURLE_OK) return fail(errbuf[0] != '\0' ? errbuf : api.easy_strerror(code));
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
