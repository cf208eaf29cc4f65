// A deliberately small HTTP/1.1 client over a raw loopback socket. Being raw is
// the point: tests send malformed request lines, oversized bodies and nothing at
// all, and read the answer exactly as the server wrote it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace corvane::itest {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;
  Headers headers;
  std::string body;

  // First header of that name, compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
  int HeaderCount(std::string_view name) const;
};

struct Request {
  Request(std::string m, std::string t, Headers h = {}, std::string b = {})
      : method(std::move(m)), target(std::move(t)), headers(std::move(h)), body(std::move(b)) {}
  std::string method;
  std::string target;
  Headers headers;   // "Host" is added unless given here
  std::string body;  // sent with a Content-Length when not empty
};

// One TCP connection to 127.0.0.1; closed on destruction.
class Connection {
 public:
  static Result<Connection> Open(int port);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  Status Send(std::string_view bytes);
  // Reads one response; `head` says it answers a HEAD request and has no body.
  Result<Response> Read(bool head = false,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // True when the server closes the connection before `timeout`.
  bool WaitForClose(std::chrono::milliseconds timeout);

 private:
  explicit Connection(int fd, int port) : fd_(fd), port_(port) {}
  // Appends what arrives within the deadline; false on close, error or time-out.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  int port_ = 0;
  std::string buffer_;
};

std::string Serialize(const Request& request, int port);

// Opens a connection, sends `request` and reads its response.
Result<Response> Exchange(int port, const Request& request);

}  // namespace corvane::itest
