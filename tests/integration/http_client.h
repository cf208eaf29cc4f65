// A deliberately small HTTP/1.1 client over a raw loopback socket. Being raw is
// the point: tests send malformed request lines, oversized bodies and nothing at
// all, and read the answer exactly as the server wrote it. The same connection
// can run over TLS (OpenSSL, blocking, every wait bounded) to test HTTPS.
#pragma once

#include <openssl/types.h>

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

struct TlsOptions {
  // Trusted certificates (PEM). Empty: any certificate is accepted, and the
  // test checks PeerFingerprint() itself.
  std::string ca_file = {};
  // With ca_file: the DNS name or IP address the certificate must be valid
  // for; also sent as SNI when it is a name.
  std::string verify_name = {};
  // The highest protocol version offered (TLS1_1_VERSION plays an old
  // client); 0 leaves the library's range.
  int max_version = 0;
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
  // The local address to connect from, as in Connection::Open.
  std::string source = {};
};

// One TCP connection to a loopback address, 127.0.0.1 unless given; closed on
// destruction.
class Connection {
 public:
  static Result<Connection> Open(int port);
  // `address` is an IPv4 or IPv6 literal. `source`, a literal of the same
  // family, is the local address to connect from (127.0.0.2 makes the server
  // see a client at 127.0.0.2); empty leaves it to the system, which picks
  // 127.0.0.1 for every loopback address.
  static Result<Connection> Open(const std::string& address, int port,
                                 const std::string& source = {});
  // A connection whose TLS handshake has completed.
  static Result<Connection> OpenTls(const std::string& address, int port,
                                    const TlsOptions& options = {});
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  // "127.0.0.1:8000", "[::1]:8000": what a client sends as Host.
  std::string HostPort() const;
  // Over TLS: the server certificate's SHA-256 as "AB:CD:...", and the
  // protocol agreed ("TLSv1.3"). Empty on a plain connection.
  std::string PeerFingerprint() const;
  std::string Protocol() const;

  Status Send(std::string_view bytes);
  // Reads one response; `head` says it answers a HEAD request and has no body.
  Result<Response> Read(bool head = false,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // True when the server closes the connection before `timeout`.
  bool WaitForClose(std::chrono::milliseconds timeout);

 private:
  Connection(int fd, std::string address, int port)
      : fd_(fd), address_(std::move(address)), port_(port) {}
  // Appends what arrives within the deadline; false on close, error or time-out.
  bool fill(std::chrono::steady_clock::time_point deadline);
  // Reads into `buf` from the socket or, over TLS, the TLS layer.
  long Receive(char* buf, std::size_t size);

  int fd_ = -1;
  std::string address_;
  int port_ = 0;
  SSL_CTX* ssl_ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

std::string Serialize(const Request& request, int port);
// With "Host: `host_port`" unless the request names one.
std::string Serialize(const Request& request, const std::string& host_port);

// Opens a connection, sends `request` and reads its response.
Result<Response> Exchange(int port, const Request& request);
// Sends `request` on an open connection and reads its response.
Result<Response> Exchange(Connection& connection, const Request& request);

}  // namespace corvane::itest
