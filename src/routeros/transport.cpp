#include "routeros/transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>
#include <variant>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/hex.h"
#include "routeros/tagged_replies.h"

namespace corvane::routeros {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The one TLS client context of every router connection. Loading the
// system's certificate store costs most of a megabyte, once per context: one
// context for fifty sites instead of fifty. What differs per connection (the
// host name check, the pinned certificate) is set on each connection's own
// stream.
std::shared_ptr<ssl::context> SharedClientContext() {
  static const std::shared_ptr<ssl::context> kShared = [] {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    ctx->set_default_verify_paths(ec);
    ctx->set_verify_mode(ssl::verify_peer);
    return ctx;
  }();
  return kShared;
}

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

std::string EndpointText(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  std::string host = addr.to_string();
  if (addr.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// The text of a failed socket operation, in the words that the session and the
// operator recognise.
std::string CauseText(const error_code& ec) {
  if (ec == asio::error::connection_reset) return "connection reset by peer";
  if (ec == asio::error::broken_pipe) return "broken pipe";
  if (ec == asio::error::connection_refused) return "connection refused";
  if (ec == asio::error::network_unreachable) return "network is unreachable";
  if (ec == asio::error::host_unreachable) return "no route to host";
  return LowerFirst(ec.message());
}

// "00" followed by the hex MD5 of a zero byte, the password and the challenge:
// the answer to the challenge of the login used by routers before 6.43.
std::string ChallengeResponse(const std::string& password, const std::string& challenge) {
  std::string input(1, '\0');
  input += password;
  input += challenge;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_Digest(input.data(), input.size(), md, &md_len, EVP_md5(), nullptr);
  return "00" + HexEncode(md, md_len);
}

// A router whose API-SSL service has no certificate cannot offer any cipher:
// it answers the client's hello with a handshake-failure alert, or ends the
// connection.
bool RouterLacksCertificate(const error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    return ERR_GET_REASON(static_cast<unsigned long>(ec.value())) ==
           SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE;
  }
  return ec == asio::error::eof || ec == ssl::error::stream_truncated ||
         ec == asio::error::connection_reset;
}

constexpr std::string_view kNoCertificateHint =
    "the router's API-SSL service has no certificate: create one and assign it (see the README)";

void SetKeepAlive(tcp::socket& s) {
  error_code ignored;
  s.set_option(asio::socket_base::keep_alive(true), ignored);
  s.set_option(tcp::no_delay(true), ignored);
  const int fd = s.native_handle();
  const int idle = 30;
  const int interval = 10;
  const int count = 3;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

class Connection::Impl {
 public:
  using TlsStream = ssl::stream<tcp::socket>;

  Impl(asio::any_io_executor ex, TransportOptions options)
      : ex_(std::move(ex)),
        options_(options),
        deadline_(ex_),
        alive_(std::make_shared<bool>(true)) {}

  ~Impl() { *alive_ = false; }

  tcp::socket& Socket() {
    if (auto* tls = std::get_if<TlsStream>(&stream_)) return tls->next_layer();
    return std::get<tcp::socket>(stream_);
  }

  // Starts the deadline for what follows (a dial, a handshake, or a whole
  // command): when it fires, the socket is closed, which makes the pending
  // operation fail. A deadline that expired just as its work completed, its
  // handler already queued, finds itself disarmed and does nothing.
  void Arm(std::chrono::milliseconds timeout) {
    timed_out_ = false;
    const std::uint64_t armed = ++deadline_generation_;
    deadline_.expires_after(timeout);
    deadline_.async_wait([this, alive = alive_, armed](const error_code& ec) {
      if (ec || !*alive || armed != deadline_generation_) return;
      timed_out_ = true;
      error_code ignored;
      Socket().close(ignored);
    });
  }
  void Disarm() {
    ++deadline_generation_;
    deadline_.cancel();
  }

  asio::awaitable<Status> Dial(const std::string& host, std::uint16_t port, bool tls,
                               const TlsTrust& trust, TlsOutcome* outcome) {
    const std::string address = host + ":" + std::to_string(port);
    auto fail = [&](const std::string& cause) {
      return Error{"could not connect to router os: dial tcp " + address + ": " + cause,
                   ErrorKind::kRouterUnreachable};
    };
    error_code ec;
    tcp::resolver resolver(ex_);
    auto endpoints = co_await resolver.async_resolve(host, std::to_string(port),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("lookup " + host + ": " + CauseText(ec));

    tcp::socket socket(ex_);
    stream_.emplace<tcp::socket>(std::move(socket));
    Arm(options_.dial_timeout);
    co_await asio::async_connect(Socket(), endpoints,
                                 asio::redirect_error(asio::use_awaitable, ec));
    Disarm();
    if (ec) co_return fail(timed_out_ ? "i/o timeout" : "connect: " + CauseText(ec));
    SetKeepAlive(Socket());
    local_remote_ = EndpointText(Socket().local_endpoint(ec)) + "->" +
                    EndpointText(Socket().remote_endpoint(ec));

    if (tls) {
      ssl_ctx_ = SharedClientContext();
      tcp::socket plain = std::move(Socket());
      auto& stream = stream_.emplace<TlsStream>(std::move(plain), *ssl_ctx_);
      // The system's check runs as always, but its verdict is kept rather than
      // ending the handshake: a certificate it refuses may still be the pinned
      // one, which only the completed handshake shows.
      stream.set_verify_callback([this, host, check = ssl::host_name_verification(host)](
                                     bool preverified, ssl::verify_context& ctx) {
        if (check(preverified, ctx)) return true;
        if (unverified_because_.empty()) {
          unverified_because_ =
              preverified
                  ? "the certificate is not for " + host
                  : X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.native_handle()));
        }
        return true;
      });
      error_code addr_ec;
      asio::ip::make_address(host, addr_ec);
      if (addr_ec) {
        // Server name indication is for host names only, never for addresses.
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
      }
      Arm(options_.dial_timeout);
      co_await stream.async_handshake(ssl::stream_base::client,
                                      asio::redirect_error(asio::use_awaitable, ec));
      Disarm();
      if (ec) {
        Close();
        std::string cause = timed_out_ ? std::string("i/o timeout") : CauseText(ec);
        if (!timed_out_ && RouterLacksCertificate(ec)) {
          cause.append(": ").append(kNoCertificateHint);
        }
        co_return Error{"could not connect to router os: tls handshake: " + cause,
                        ErrorKind::kRouterUnreachable};
      }
      if (Status st = CheckCertificate(stream, trust, outcome); !st) {
        Close();
        co_return st;
      }
    }
    open_ = true;
    co_return Status{};
  }

  // Accepts the certificate of the completed handshake when the system's
  // check did, or when it is the pinned one.
  Status CheckCertificate(TlsStream& stream, const TlsTrust& trust, TlsOutcome* outcome) {
    X509* cert = SSL_get0_peer_certificate(stream.native_handle());
    if (cert == nullptr) {
      return Error{"could not connect to router os: tls: the router presented no certificate",
                   ErrorKind::kRouterUnreachable};
    }
    PeerCertificate presented = DescribeCertificate(cert);
    presented.unverified_because = unverified_because_;
    const bool trusted =
        unverified_because_.empty() ||
        (!trust.pinned_fingerprint.empty() && presented.fingerprint == trust.pinned_fingerprint);
    if (outcome != nullptr) {
      outcome->presented = presented;
      outcome->trusted = trusted;
    }
    if (trusted) return Status{};
    return Error{
        "could not connect to router os: tls: certificate not trusted: " + unverified_because_,
        ErrorKind::kConflict};
  }

  asio::awaitable<RunResult> Run(std::span<const std::string> words, bool prefer_device_error,
                                 SentenceSink each = {}) {
    RunResult result;
    if (!open_) {
      result.error = Error{"EOF", ErrorKind::kRouterDropped};
      co_return result;
    }
    const std::string out = EncodeSentence(words);
    error_code ec;
    // One deadline for the whole exchange: a reply that keeps arriving, a
    // byte now and then, must not hold the session (and every caller queued
    // behind it) for longer than this.
    Arm(options_.command_timeout);
    co_await WriteAll(out, ec);
    if (ec) {
      result.error = IoError("write", ec);
      Close();
      co_return result;
    }

    ReplyDecoder decoder(std::move(each), options_.reply_limits);
    for (;;) {
      const std::size_t used = decoder.Feed(std::string_view(buf_.data(), len_));
      if (used > 0) {
        std::memmove(buf_.data(), buf_.data() + used, len_ - used);
        len_ -= used;
      }
      if (decoder.state() != ReplyDecoder::State::kNeedMore) break;
      co_await ReadMore(ec);
      if (ec) {
        result.reply = std::move(decoder.reply());
        if (prefer_device_error && decoder.error() && decoder.device_error()) {
          result.error = decoder.error();
        } else {
          result.error = IoError("read", ec);
        }
        Close();
        co_return result;
      }
    }
    Disarm();
    result.reply = std::move(decoder.reply());
    result.error = decoder.error();
    // After "!fatal", an unknown reply word, a broken prefix or a reply beyond
    // the limits the stream can no longer be trusted; the next command finds
    // it closed.
    if (decoder.state() == ReplyDecoder::State::kFailed) Close();
    ShrinkBuffer();
    co_return result;
  }

  asio::awaitable<std::vector<RunResult>> RunTagged(
      std::span<const std::vector<std::string>> commands) {
    std::vector<RunResult> results(commands.size());
    if (commands.empty()) co_return results;
    if (!open_) {
      for (RunResult& r : results) r.error = Error{"EOF", ErrorKind::kRouterDropped};
      co_return results;
    }
    // Each command's own words as Run sends them, then its tag: numbers that
    // never repeat on this connection, so that no reply of an earlier batch
    // could ever pass for one of this batch.
    std::string out;
    std::vector<std::string> tags;
    tags.reserve(commands.size());
    std::string tag_word;
    for (const std::vector<std::string>& words : commands) {
      tags.push_back(std::to_string(next_tag_++));
      for (const std::string& word : words) AppendWord(word, out);
      tag_word.assign(".tag=").append(tags.back());
      AppendWord(tag_word, out);
      out.push_back('\0');
    }
    error_code ec;
    Arm(options_.command_timeout);
    co_await WriteAll(out, ec);
    if (ec) {
      const Error failed = IoError("write", ec);
      for (RunResult& r : results) r.error = failed;
      Close();
      co_return results;
    }

    TaggedReplies replies(tags, options_.reply_limits);
    for (;;) {
      const std::size_t used = replies.Feed(std::string_view(buf_.data(), len_));
      if (used > 0) {
        std::memmove(buf_.data(), buf_.data() + used, len_ - used);
        len_ -= used;
      }
      if (replies.finished()) break;
      co_await ReadMore(ec);
      if (ec) break;
    }
    std::optional<Error> broken = replies.stream_error();
    if (ec) broken = IoError("read", ec);
    Disarm();
    for (std::size_t i = 0; i < results.size(); ++i) {
      ReplyDecoder& reply = replies.reply(i);
      results[i].reply = std::move(reply.reply());
      const bool open = reply.state() == ReplyDecoder::State::kNeedMore;
      results[i].error = open ? broken : reply.error();
    }
    if (broken) Close();
    ShrinkBuffer();
    co_return results;
  }

  asio::awaitable<void> WriteAll(const std::string& out, error_code& ec) {
    if (auto* tls = std::get_if<TlsStream>(&stream_)) {
      co_await asio::async_write(*tls, asio::buffer(out),
                                 asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await asio::async_write(Socket(), asio::buffer(out),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // Appends what one read brings to the buffer, growing it when little room
  // is left.
  asio::awaitable<void> ReadMore(error_code& ec) {
    if (buf_.size() - len_ < kReadChunk / 4) buf_.resize(std::max(kReadChunk, buf_.size() * 2));
    const auto space = asio::buffer(buf_.data() + len_, buf_.size() - len_);
    std::size_t n = 0;
    if (auto* tls = std::get_if<TlsStream>(&stream_)) {
      n = co_await tls->async_read_some(space, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      n = co_await Socket().async_read_some(space, asio::redirect_error(asio::use_awaitable, ec));
    }
    len_ += n;
  }

  // A buffer grown for one large word goes back to its usual size.
  void ShrinkBuffer() {
    if (buf_.size() > kReadChunk && len_ <= kReadChunk) {
      std::vector<char> usual(kReadChunk);
      std::copy_n(buf_.begin(), len_, usual.begin());
      buf_.swap(usual);
    }
  }

  Error IoError(std::string_view op, const error_code& ec) const {
    constexpr ErrorKind kDropped = ErrorKind::kRouterDropped;
    if (timed_out_) {
      return Error{std::string(op) + " tcp " + local_remote_ + ": i/o timeout", kDropped};
    }
    if (ec == asio::error::eof) return Error{"EOF", kDropped};
    if (ec == ssl::error::stream_truncated) return Error{"unexpected EOF", kDropped};
    if (!open_ || ec == asio::error::bad_descriptor) return Error{"EOF", kDropped};
    return Error{SocketErrorText(op, local_remote_, ec), kDropped};
  }

  bool IsOpen() const { return open_; }

  void Close() {
    open_ = false;
    Disarm();
    error_code ignored;
    Socket().shutdown(tcp::socket::shutdown_both, ignored);
    Socket().close(ignored);
  }

 private:
  asio::any_io_executor ex_;
  TransportOptions options_;
  asio::steady_timer deadline_;
  std::uint64_t deadline_generation_ = 0;  // which Arm the pending wait belongs to
  std::shared_ptr<bool> alive_;
  bool timed_out_ = false;
  bool open_ = false;
  // The first objection of the system's certificate check; empty: none.
  std::string unverified_because_;
  std::shared_ptr<ssl::context> ssl_ctx_;  // outlives the stream that uses it
  std::variant<tcp::socket, TlsStream> stream_{tcp::socket(ex_)};
  std::string local_remote_;
  std::vector<char> buf_ = std::vector<char>(kReadChunk);
  std::size_t len_ = 0;
  std::uint64_t next_tag_ = 0;

  friend class Connection;
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
  if (impl_) impl_->Close();
}

asio::awaitable<Result<std::unique_ptr<Connection>>> Connection::Dial(
    asio::any_io_executor ex, std::string host, std::uint16_t port, bool tls, std::string username,
    std::string password, TransportOptions options, TlsTrust trust, TlsOutcome* outcome) {
  auto impl = std::make_unique<Impl>(ex, options);
  Status dialed = co_await impl->Dial(host, port, tls, trust, outcome);
  if (!dialed) co_return dialed.error();
  std::unique_ptr<Connection> conn(new Connection(std::move(impl)));
  Status logged_in = co_await conn->Login(username, password);
  if (!logged_in) {
    conn->Close();
    co_return logged_in.error().Wrap("could not login");
  }
  co_return conn;
}

asio::awaitable<Result<std::unique_ptr<Connection>>> Connection::Dial(
    asio::any_io_executor ex, std::string host, std::uint16_t port, bool tls, std::string username,
    std::string password, TransportOptions options) {
  return Dial(std::move(ex), std::move(host), port, tls, std::move(username), std::move(password),
              options, TlsTrust{}, nullptr);
}

asio::awaitable<Status> Connection::Login(const std::string& username,
                                          const std::string& password) {
  std::vector<std::string> words{"/login", "=name=" + username, "=password=" + password};
  RunResult first = co_await impl_->Run(words, /*prefer_device_error=*/true);
  if (first.error) co_return *first.error;
  const std::string_view ret = first.reply.done.Get("ret");
  if (ret.empty()) co_return Status{};

  // Routers before 6.43 answer with a challenge instead of logging in.
  const auto challenge = HexDecode(ret);
  if (!challenge) co_return Error{"invalid login challenge " + std::string(ret)};
  words = {"/login", "=name=" + username, "=response=" + ChallengeResponse(password, *challenge)};
  RunResult second = co_await impl_->Run(words, /*prefer_device_error=*/true);
  if (second.error) co_return *second.error;
  co_return Status{};
}

asio::awaitable<RunResult> Connection::Run(std::span<const std::string> words, SentenceSink each) {
  return impl_->Run(words, /*prefer_device_error=*/false, std::move(each));
}

asio::awaitable<std::vector<RunResult>> Connection::RunTagged(
    std::span<const std::vector<std::string>> commands) {
  return impl_->RunTagged(commands);
}

void Connection::Close() {
  impl_->Close();
}

bool Connection::IsOpen() const {
  return impl_->IsOpen();
}

std::string SocketErrorText(std::string_view op, std::string_view local_remote,
                            const error_code& ec) {
  std::string text = std::string(op) + " tcp " + std::string(local_remote) + ": ";
  if (ec == asio::error::timed_out || ec == asio::error::host_unreachable ||
      ec == asio::error::network_unreachable || ec == asio::error::network_down) {
    return text + "i/o timeout";
  }
  return text + std::string(op) + ": " + CauseText(ec);
}

}  // namespace corvane::routeros
