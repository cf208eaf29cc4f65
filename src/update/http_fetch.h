// Blocking HTTPS requests over libcurl, for the blocking pool only.
//
// Every request: HTTPS and nothing else (redirects included), peer and host
// name verified against the system's trust store or the file SSL_CERT_FILE
// names, redirects followed (at most 10), one time limit over the whole
// exchange from name resolution to the last body byte.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::update {

enum class Method { kGet, kHead };

// Receives the body piece by piece with the final response's status; returning
// false stops the transfer (Fetch then reports `stopped`).
using BodySink = std::function<bool(long status, std::string_view chunk)>;

struct FetchResult {
  // The final response's status; 0 when no response arrived.
  long status = 0;
  // The transfer failed: no response, or the body broke off. Texts read like
  // `Get "https://host/path": Connection refused`.
  std::optional<Error> error;
  // The sink asked to stop; `error` is then not set.
  bool stopped = false;
};

FetchResult Fetch(Method method, const std::string& url, std::chrono::seconds limit,
                  const BodySink& sink);

// A GET whose body is kept in memory, up to `max_body` bytes; a longer body
// fails the transfer.
struct FetchedBody {
  long status = 0;
  std::optional<Error> error;
  std::string body;
};
FetchedBody FetchToMemory(const std::string& url, std::chrono::seconds limit, std::size_t max_body);

}  // namespace corvane::update
