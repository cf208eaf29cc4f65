/*
 * A small HTTP/1.1 test client over loopback. `Open` and `OpenTls` build a `Connection` around a
 * connected socket, optionally wrapped in an OpenSSL session. `Send` writes every byte, and `Read`
 * gathers one response in `buffer_` through `fill` and `Receive`, then parses its head and body.
 * Bytes that arrive past one response stay in `buffer_`, so the next `Read` on a kept-alive
 * connection starts from them. `Exchange` chains `Serialize`, `Send` and `Read`.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "support/test_pki.h"

namespace corvane::itest {
namespace {

using Clock = std::chrono::steady_clock;

// OpenSSL writes to the socket with write(2), so a peer that has closed the
// connection raises SIGPIPE, which would end the whole test program. While a
// guard lives, SIGPIPE is blocked in this thread; one raised meanwhile is
// taken off the pending set before the old mask comes back, and the write
// reports EPIPE as it would with MSG_NOSIGNAL.
class SigpipeGuard {
 public:
  // Records whether SIGPIPE was pending before the block, so the destructor never consumes a
  // signal that did not arise while the guard lived.
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!already_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{};
        // A zero timeout takes the pending SIGPIPE off the set without waiting.
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    // Runs after the pending signal is consumed; in the other order the unblocked SIGPIPE would be
    // delivered and end the program.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool already_pending_ = false;
};

// Folds only ASCII A to Z, so "Content-Length" equals "content-length"; other bytes must match
// exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Strips spaces and tabs only, at both ends.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Linear scan in received order; with duplicate names only the first is returned, which is why
// HeaderCount exists.
std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return std::nullopt;
}

int Response::HeaderCount(std::string_view name) const {
  int count = 0;
  for (const auto& [n, v] : headers) count += EqualsIgnoreCase(n, name) ? 1 : 0;
  return count;
}

Result<Connection> Connection::Open(int port) {
  return Open("127.0.0.1", port);
}

namespace {

// `address` and `port` as a socket address; size 0 for an address that is no
// IP literal.
socklen_t SocketAddress(const std::string& address, int port, sockaddr_storage& storage) {
  storage = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // IPv4 is tried first; "::1" fails that parse and is taken as IPv6, while a host name such as
  // "localhost" fails both and yields 0.
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    return sizeof *v4;
  }
  if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    return sizeof *v6;
  }
  return 0;
}

}  // namespace

Result<Connection> Connection::Open(const std::string& address, int port,
                                    const std::string& source) {
  sockaddr_storage storage{};
  const socklen_t size = SocketAddress(address, port, storage);
  if (size == 0) return Error{"not an IP address: " + address};
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{std::string("socket: ") + std::strerror(errno)};
  // Built before bind and connect so that every early return closes the descriptor through the
  // destructor.
  Connection conn(fd, address, port);
  if (!source.empty()) {
    sockaddr_storage local{};
    // Port 0 lets the system choose the local port; a source of the other family fails at bind.
    const socklen_t local_size = SocketAddress(source, 0, local);
    if (local_size == 0) return Error{"not an IP address: " + source};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), local_size) != 0) {
      return Error{"bind " + source + ": " + std::strerror(errno)};
    }
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0) {
    return Error{"connect " + conn.HostPort() + ": " + std::strerror(errno)};
  }
  return conn;
}

namespace {

// Drains this thread's OpenSSL error queue into one "; "-separated string; empty when the queue is
// empty.
std::string OpensslErrors() {
  std::string text;
  char buf[256];
  while (const unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, buf, sizeof buf);
    text += text.empty() ? "" : "; ";
    text += buf;
  }
  return text;
}

bool IsIpLiteral(const std::string& name) {
  unsigned char addr[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, name.c_str(), addr) == 1 ||
         ::inet_pton(AF_INET6, name.c_str(), addr) == 1;
}

}  // namespace

Result<Connection> Connection::OpenTls(const std::string& address, int port,
                                       const TlsOptions& options) {
  auto conn = Open(address, port, options.source);
  if (!conn) return conn.error();
  // Blocking reads and writes, each bounded, keep the handshake simple.
  const auto ms = options.timeout.count();
  // Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
  const timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  ::setsockopt(conn->fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(conn->fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  // Clears earlier errors so OpensslErrors reports only what this setup and handshake leave.
  ERR_clear_error();
  conn->ssl_ctx_ = SSL_CTX_new(TLS_client_method());
  if (conn->ssl_ctx_ == nullptr) return Error{"SSL_CTX_new: " + OpensslErrors()};
  if (options.max_version != 0) {
    // Old protocol versions are offered only at security level 0.
    SSL_CTX_set_security_level(conn->ssl_ctx_, 0);
    // A minimum of 0 opens the range down to the lowest version the library supports.
    SSL_CTX_set_min_proto_version(conn->ssl_ctx_, 0);
    SSL_CTX_set_max_proto_version(conn->ssl_ctx_, options.max_version);
  }
  if (!options.ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(conn->ssl_ctx_, options.ca_file.c_str(), nullptr) != 1) {
      return Error{"load " + options.ca_file + ": " + OpensslErrors()};
    }
    // With SSL_VERIFY_PEER a certificate that fails verification makes SSL_connect fail; without
    // it the handshake proceeds whatever the certificate.
    SSL_CTX_set_verify(conn->ssl_ctx_, SSL_VERIFY_PEER, nullptr);
  }
  conn->ssl_ = SSL_new(conn->ssl_ctx_);
  if (conn->ssl_ == nullptr || SSL_set_fd(conn->ssl_, conn->fd_) != 1) {
    return Error{"SSL_new: " + OpensslErrors()};
  }
  if (!options.verify_name.empty()) {
    // An IP literal is checked against the certificate's IP entries and is not sent as SNI; only a
    // DNS name goes into the host check and the server name extension.
    if (IsIpLiteral(options.verify_name)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(conn->ssl_), options.verify_name.c_str());
    } else {
      SSL_set1_host(conn->ssl_, options.verify_name.c_str());
      SSL_set_tlsext_host_name(conn->ssl_, options.verify_name.c_str());
    }
  }
  // Covers the writes SSL_connect makes during the handshake.
  const SigpipeGuard no_sigpipe;
  if (SSL_connect(conn->ssl_) != 1) {
    std::string why = OpensslErrors();
    // The verify result names a certificate rejection that the error queue alone may not; when the
    // queue is empty, errno is reported instead.
    const long verify = SSL_get_verify_result(conn->ssl_);
    if (verify != X509_V_OK) why += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    return Error{"TLS handshake with " + conn->HostPort() + ": " +
                 (why.empty() ? std::string(std::strerror(errno)) : why)};
  }
  return conn;
}

// The moved-from object keeps fd -1 and null handles, so its destructor releases nothing.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      address_(std::move(other.address_)),
      port_(other.port_),
      ssl_ctx_(std::exchange(other.ssl_ctx_, nullptr)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      buffer_(std::move(other.buffer_)) {}

// Frees the session before the context it came from and closes the socket last.
Connection::~Connection() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ssl_ctx_ != nullptr) SSL_CTX_free(ssl_ctx_);
  if (fd_ >= 0) ::close(fd_);
}

std::string Connection::HostPort() const {
  // A colon marks an IPv6 literal, so "::1" with port 8000 gives "[::1]:8000".
  const bool v6 = address_.find(':') != std::string::npos;
  return (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

std::string Connection::PeerFingerprint() const {
  if (ssl_ == nullptr) return {};
  // get1 adds a reference to the certificate, which X509_free drops.
  X509* cert = SSL_get1_peer_certificate(ssl_);
  std::string out = testing::CertificateSha256(cert);
  X509_free(cert);
  return out;
}

std::string Connection::Protocol() const {
  return ssl_ == nullptr ? std::string() : std::string(SSL_get_version(ssl_));
}

long Connection::Receive(char* buf, std::size_t size) {
  if (ssl_ != nullptr) {
    // Over TLS, both a close and an error become 0; plain recv may return -1, and callers treat
    // any value up to 0 alike.
    const int n = SSL_read(ssl_, buf, static_cast<int>(size));
    return n > 0 ? n : 0;
  }
  return ::recv(fd_, buf, size, 0);
}

Status Connection::Send(std::string_view bytes) {
  if (ssl_ != nullptr) {
    while (!bytes.empty()) {
      // One guard per write, so SIGPIPE stays blocked only around the call that can raise it.
      const SigpipeGuard no_sigpipe;
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return Error{"TLS write: " + OpensslErrors()};
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE here, so the plain path needs no guard; EINTR is
    // retried.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{std::string("send: ") + std::strerror(errno)};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool Connection::fill(Clock::time_point deadline) {
  // Truncated to milliseconds, so less than 1 ms left already counts as expired.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  // Bytes the TLS layer already decrypted are not visible to poll().
  if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
    pollfd pfd{fd_, POLLIN, 0};
    // A poll time-out (0) or failure (negative) both end the fill.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
  }
  char buf[16384];
  const long n = Receive(buf, sizeof buf);
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// One deadline covers both the head and the body.
Result<Response> Connection::Read(bool head, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return Error{"no complete response head; got: " + buffer_};
  }
  const std::string head_text = buffer_.substr(0, end);
  // Drops the head and its blank line; what follows stays as the start of the body.
  buffer_.erase(0, end + 4);

  Response res;
  std::string_view rest(head_text);
  const std::size_t line_end = rest.find("\r\n");
  const std::string_view status_line = rest.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the status digits sit at offsets 9 to 11, and the size check ensures they
  // exist; if they are not digits, status stays 0.
  if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12) {
    return Error{"bad status line: " + std::string(status_line)};
  }
  std::from_chars(status_line.data() + 9, status_line.data() + 12, res.status);
  // Without a CRLF the head is the status line alone, with no headers.
  rest.remove_prefix(line_end == std::string_view::npos ? rest.size() : line_end + 2);
  while (!rest.empty()) {
    const std::size_t eol = rest.find("\r\n");
    const std::string_view line = rest.substr(0, eol);
    // A single line without a colon rejects the whole response.
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Error{"bad header line: " + std::string(line)};
    res.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(Trim(line.substr(colon + 1))));
  }

  // Below 200 includes 1xx answers and a status of 0 left by unparsable digits.
  const bool bodiless = head || res.status == 204 || res.status == 304 || res.status < 200;
  if (bodiless) return res;
  if (const auto length = res.Header("Content-Length")) {
    std::size_t want = 0;
    // A length that does not parse leaves want at 0, giving an empty body.
    std::from_chars(length->data(), length->data() + length->size(), want);
    while (buffer_.size() < want) {
      if (!fill(deadline)) return Error{"body shorter than Content-Length"};
    }
    // Bytes past Content-Length stay buffered for the next Read.
    res.body = buffer_.substr(0, want);
    buffer_.erase(0, want);
    return res;
  }
  // Any Transfer-Encoding header is rejected, whatever its value.
  if (res.Header("Transfer-Encoding")) return Error{"chunked bodies are not expected here"};
  // Without a length, the body runs until close, error or deadline; all three end the loop alike,
  // so a time-out here is not an error.
  while (fill(deadline)) {
  }
  res.body = std::move(buffer_);
  // Gives the moved-from string a definite empty state.
  buffer_.clear();
  return res;
}

// Any data received meanwhile is read and discarded; a poll time-out returns false at once.
bool Connection::WaitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    }
    char buf[4096];
    const long n = Receive(buf, sizeof buf);
    // Over TLS, a read error counts as a close, as Receive reports both as 0.
    if (n <= 0) return true;
  }
  return false;
}

std::string Serialize(const Request& request, int port) {
  return Serialize(request, "127.0.0.1:" + std::to_string(port));
}

std::string Serialize(const Request& request, const std::string& host_port) {
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [name, value] : request.headers) {
    // A Host header given in any letter case stops the default one from being added.
    has_host = has_host || EqualsIgnoreCase(name, "Host");
    out += name + ": " + value + "\r\n";
  }
  if (!has_host) out += "Host: " + host_port + "\r\n";
  // An empty body gets no Content-Length header.
  if (!request.body.empty())
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  out += "\r\n";
  out += request.body;
  return out;
}

Result<Response> Exchange(int port, const Request& request) {
  auto conn = Connection::Open(port);
  if (!conn) return conn.error();
  return Exchange(*conn, request);
}

Result<Response> Exchange(Connection& connection, const Request& request) {
  // The Host sent is the connection's own address, bracketed when IPv6.
  if (Status st = connection.Send(Serialize(request, connection.HostPort())); !st) {
    return st.error();
  }
  // Only a HEAD request is read without a body; other methods rely on Read's status and length
  // rules.
  return connection.Read(request.method == "HEAD");
}

}  // namespace corvane::itest
