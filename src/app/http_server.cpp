#include "app/http_server.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "app/any_stream.h"
#include "app/beast_websocket.h"
#include "app/connection_limits.h"
#include "app/request_reader.h"
#include "app/response_head.h"
#include "common/heap.h"
#include "common/log.h"

namespace corvane::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;
// What one read for the first byte of a kept-alive connection's next request
// may take in.
constexpr std::size_t kFirstRead = 4096;

template <class Body>
void CopyHeaders(const api::HttpResponse& from, http::response<Body>& to) {
  for (const auto& [name, value] : from.headers) to.insert(name, value);
  for (const auto& [name, value] : from.fixed_headers) to.insert(name, value);
}

// The peer's address as text; IPv4 clients of the dual-stack listener arrive
// as "::ffff:a.b.c.d" and are written as plain IPv4.
std::string PeerText(const tcp::socket& socket) {
  beast::error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return {};
  asio::ip::address address = remote.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

using HeadAndBody = std::array<asio::const_buffer, 2>;

// The answer's head and body for one gathered write, its head formatted into
// `head_text` (the connection's buffer, reused from answer to answer);
// nothing when Beast must write this answer.
std::optional<HeadAndBody> AnswerBuffers(const api::HttpResponse& res, unsigned version,
                                         bool keep_alive, bool head, std::string& head_text) {
  const std::string_view body = res.has_static_body ? res.static_body : res.body;
  head_text.clear();
  if (!FormatHead(res, version, keep_alive, body.size(), head_text)) return std::nullopt;
  const bool with_body = !head && !HasNoBody(res.status);
  return HeadAndBody{asio::buffer(head_text),
                     asio::buffer(body.data(), with_body ? body.size() : 0)};
}

// Sends what a plain TCP socket takes at once, without waiting, and drops it
// from `buffers`; `ec` is set for a socket that failed. Most answers fit in
// the socket's buffer whole: sent here, they need neither the write's
// deadline timer nor a trip through the event loop.
// A TLS stream encrypts what it writes: everything goes the asynchronous way.
void SendNow(AnyStream& stream, HeadAndBody& buffers, beast::error_code& ec) {
  if (stream.tls() != nullptr) return;
  std::array<iovec, 2> iov{};
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    iov[i].iov_base = const_cast<void*>(buffers[i].data());
    iov[i].iov_len = buffers[i].size();
  }
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = iov.size();
  ssize_t n = -1;
  do {
    n = ::sendmsg(stream.next_layer().socket().native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = beast::error_code(errno, asio::error::get_system_category());
    }
    return;
  }
  const auto sent = static_cast<std::size_t>(n);
  const std::size_t from_head = std::min(sent, buffers[0].size());
  buffers[0] += from_head;
  buffers[1] += sent - from_head;
}

// What SendNow left of an answer, within the stream's write deadline.
asio::awaitable<beast::error_code> SendRest(AnyStream& stream, HeadAndBody buffers) {
  auto [ec, n] = co_await asio::async_write(stream, buffers, kTuple);
  co_return ec;
}

// An answer with framing fields of its own, through Beast's serializer.
asio::awaitable<beast::error_code> WriteWithBeast(AnyStream& stream, const api::HttpResponse& res,
                                                  unsigned version, bool keep_alive, bool head) {
  const auto status = static_cast<http::status>(res.status);
  const std::string_view body = res.has_static_body ? res.static_body : res.body;
  http::response<http::span_body<const char>> out{status, version};
  CopyHeaders(res, out);
  out.keep_alive(keep_alive);
  if (!HasNoBody(res.status)) {
    // A HEAD answer of the file server already names the length a GET would
    // send; everything else is measured here.
    if (res.Header("Content-Length").empty()) out.content_length(body.size());
    if (!head) out.body() = {body.data(), body.size()};
  }
  auto [ec, n] = co_await http::async_write(stream, out, kTuple);
  co_return ec;
}

// Writes one answer within the stream's write deadline, which the caller
// sets. Most answers leave here without waiting: see SendNow.
asio::awaitable<beast::error_code> WriteResponse(AnyStream& stream, const api::HttpResponse& res,
                                                 unsigned version, bool keep_alive, bool head,
                                                 std::string& head_text) {
  std::optional<HeadAndBody> out = AnswerBuffers(res, version, keep_alive, head, head_text);
  beast::error_code ec;
  if (!out) {
    ec = co_await WriteWithBeast(stream, res, version, keep_alive, head);
    co_return ec;
  }
  SendNow(stream, *out, ec);
  if (!ec && asio::buffer_size(*out) != 0) ec = co_await SendRest(stream, *out);
  co_return ec;
}

// Answers a request that could not be read, then the connection closes.
asio::awaitable<void> Refuse(AnyStream& stream, api::HttpResponse res,
                             const ServerOptions& options) {
  if (options.decorate) options.decorate(res);
  std::string head_text;
  co_await WriteResponse(stream, res, 11, false, false, head_text);
}

// Ends a connection after its last answer. Plain TCP half-closes, so the
// client reads everything sent before it sees the end.
asio::awaitable<void> Finish(beast::tcp_stream& stream, const ServerOptions& /*options*/) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  co_return;
}

// TLS first exchanges close_notify, which tells the client the answer is
// complete; a client that never sends its own is given up on at the deadline.
asio::awaitable<void> Finish(TlsStream& stream, const ServerOptions& options) {
  beast::get_lowest_layer(stream).expires_after(options.handshake_timeout);
  auto [ec] = co_await stream.async_shutdown(kTuple);
  (void)ec;  // a client that simply closed is no fault
}

asio::awaitable<void> Finish(AnyStream& stream, const ServerOptions& options) {
  if (TlsStream* tls = stream.tls()) {
    co_await Finish(*tls, options);
  } else {
    co_await Finish(stream.next_layer(), options);
  }
}

// Reads requests and writes the handler's answers until the connection ends
// or becomes a WebSocket. `buffer` holds bytes already read from `stream`; the
// first request's head is due at `first_head_due`.
asio::awaitable<void> ServeRequests(AnyStream stream, beast::flat_buffer buffer,
                                    const std::string& peer, ConnectionLimits::Ticket& ticket,
                                    Clock::time_point first_head_due, RequestHandler& handler,
                                    const ServerOptions& options) {
  beast::tcp_stream& transport = beast::get_lowest_layer(stream);
  bool first = true;
  bool from_operator = false;  // the last request's
  std::string head_text;       // the answers' heads, one after the other
  for (;;) {
    RequestParser parser;
    if (first) {
      transport.expires_at(first_head_due);
    } else {
      // A kept-alive connection may wait the idle allowance for its next
      // request; once that request's first byte is in, its head has the
      // header allowance, as the first one had, so that a head sent a byte
      // at a time cannot stretch the wait.
      if (buffer.size() == 0) {
        // The client is most likely still reading the last answer: a read
        // now would mostly find nothing and cost a system call for it (Asio
        // tries every read at once). Served after whatever else is ready, it
        // finds the next request more often than not.
        const auto ex = stream.get_executor();
        co_await asio::post(ex, asio::use_awaitable);
        transport.expires_after(from_operator ? options.idle_timeout
                                              : options.anonymous_idle_timeout);
        auto [wec, wn] = co_await stream.async_read_some(buffer.prepare(kFirstRead), kTuple);
        if (wec) break;
        buffer.commit(wn);
      }
      transport.expires_after(options.header_timeout);
    }
    // Once the head is in, the body has the read allowance.
    first = false;
    auto after_head = [&] {
      ticket.Busy();
      transport.expires_after(options.read_timeout);
    };
    // A request already buffered whole is read without a coroutine.
    beast::error_code ec;
    std::size_t head_bytes = 0;
    const ReadProgress progress = ReadBuffered(buffer, parser, options, after_head, head_bytes, ec);
    if (progress != ReadProgress::kDone) {
      ec = co_await ReadRest(stream, buffer, parser, options, after_head, progress, head_bytes);
    }
    if (ec) {
      // End of stream, time-out and reset have nothing to answer.
      if (std::optional<api::HttpResponse> refusal = RefusalFor(ec)) {
        transport.expires_after(options.write_timeout);
        co_await Refuse(stream, std::move(*refusal), options);
      }
      break;
    }

    http::request<http::string_body> raw = parser.release();
    const bool keep_alive = raw.keep_alive();
    const unsigned version = raw.version();
    api::HttpRequest req = ToRequest(raw);
    req.peer = peer;
    const bool head = req.method == "HEAD";

    transport.expires_never();
    api::HttpResponse res;
    try {
      res = co_await handler(req);
    } catch (const std::exception& e) {
      Log(std::string("http: panic serving ") + req.target + ": " + e.what());
      res = api::JsonError("internal server error", 500);
      if (options.decorate) options.decorate(res);
    }
    if (res.upgrade && req.websocket_upgrade) {
      // The connection becomes the endpoint's WebSocket for the rest of its life.
      ticket.Upgraded();
      auto ws = co_await AcceptWebSocket(std::move(stream), raw);
      if (ws) co_await res.upgrade(*ws);
      co_return;
    }
    transport.expires_after(options.write_timeout);
    const bool large = !res.has_static_body && res.body.size() >= kLargeAnswerBytes;
    // Written here without a coroutine of its own when the socket takes the
    // whole answer at once, as it mostly does.
    beast::error_code wec;
    std::optional<HeadAndBody> out = AnswerBuffers(res, version, keep_alive, head, head_text);
    if (out) SendNow(stream, *out, wec);
    if (!out) {
      wec = co_await WriteWithBeast(stream, res, version, keep_alive, head);
    } else if (!wec && asio::buffer_size(*out) != 0) {
      wec = co_await SendRest(stream, *out);
    }
    if (large) {
      // The records and text behind a large answer are freed by now; without
      // a trim their pages would stay resident until the heap happens to reuse them.
      res = {};
      ReleaseFreeHeapWhenIdle(stream.get_executor());
    }
    if (wec || !keep_alive) break;
    from_operator = req.from_operator;
    ticket.Idle(from_operator);
  }
  co_await Finish(stream, options);
}

// Plain HTTP sent to the HTTPS port: one 400 that names the mistake, after
// the request's head so that the client is reading when it comes. Nothing is
// served on such a connection.
asio::awaitable<void> RefusePlainHttp(AnyStream stream, beast::flat_buffer buffer,
                                      Clock::time_point head_due, const ServerOptions& options) {
  beast::tcp_stream& transport = stream.next_layer();
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
  transport.expires_at(head_due);
  auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  if (ec) co_return;  // not HTTP either: nothing to answer
  transport.expires_after(options.write_timeout);
  co_await Refuse(stream,
                  api::PlainText(400,
                                 "400 Bad Request: this server speaks HTTPS only; "
                                 "use an https:// address\n"),
                  options);
  co_await Finish(stream, options);
  // A request body the client is still sending is read and dropped until it
  // closes too (or the allowance ends): closing with unread bytes would reset
  // the connection and could take the answer with it.
  transport.expires_after(options.handshake_timeout);
  char scratch[4096];
  for (;;) {
    auto [rec, rn] = co_await stream.async_read_some(asio::buffer(scratch), kTuple);
    if (rec) break;
  }
}

// One connection, from the accept (at `accepted`) to its end. The ticket
// keeps its place under the connection caps for as long as it is open.
asio::awaitable<void> Session(tcp::socket socket, ConnectionLimits::Ticket ticket,
                              Clock::time_point accepted, RequestHandler& handler,
                              const ServerOptions& options) {
  const std::string peer = PeerText(socket);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  const Clock::time_point head_due = accepted + options.header_timeout;
  if (!options.tls) {
    co_await ServeRequests(AnyStream(std::move(stream)), std::move(buffer), peer, ticket, head_due,
                           handler, options);
    co_return;
  }
  // The handshake is part of the wait for the first request's head: a client
  // that sends nothing, or stalls halfway, is dropped when the earlier of the
  // two allowances runs out.
  stream.expires_at(std::min(head_due, accepted + options.handshake_timeout));
  auto [dec, is_tls] = co_await beast::async_detect_ssl(stream, buffer, kTuple);
  if (dec) co_return;
  if (!is_tls) {
    co_await RefusePlainHttp(AnyStream(std::move(stream)), std::move(buffer), head_due, options);
    co_return;
  }
  TlsStream tls(std::move(stream), *options.tls);
  auto [hec, used] =
      co_await tls.async_handshake(asio::ssl::stream_base::server, buffer.data(), kTuple);
  if (hec) co_return;  // scanners and refused clients: nothing worth a log line
  buffer.consume(used);
  co_await ServeRequests(AnyStream(std::move(tls)), std::move(buffer), peer, ticket, head_due,
                         handler, options);
}

// What the log says about refused connections: one line at most a minute,
// which counts those refused since the last one.
class RefusalLog {
 public:
  void Refused(ConnectionLimits::Refusal why, const asio::ip::address& peer,
               const ServerOptions& options) {
    ++refused_;
    const Clock::time_point now = Clock::now();
    if (last_ && now - *last_ < std::chrono::minutes(1)) return;
    std::string line = "http: refused ";
    line += refused_ == 1 ? "a connection" : std::to_string(refused_) + " connections";
    if (why == ConnectionLimits::Refusal::kPerAddress) {
      line += " from " + AddressKey(peer) + ": " +
              std::to_string(options.max_connections_per_address) +
              " open from that address (-max-connections-per-address)";
    } else if (why == ConnectionLimits::Refusal::kPerPrefix) {
      line += " from " + PrefixKey(peer) + ": " +
              std::to_string(options.max_connections_per_prefix) +
              " open from that prefix (-max-connections-per-prefix)";
    } else {
      line += ": " + std::to_string(options.max_connections) + " open in all (-max-connections)";
    }
    line += ", every one of them busy; refusals are logged at most once a minute";
    Log(line);
    last_ = now;
    refused_ = 0;
  }

 private:
  std::optional<Clock::time_point> last_;
  std::size_t refused_ = 0;
};

}  // namespace

namespace {

std::string EndpointText(const asio::ip::address& address, std::uint16_t port) {
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(port);
}

Result<tcp::acceptor> Listen(asio::io_context& io, const tcp::endpoint& ep, bool dual,
                             const std::string& shown) {
  tcp::acceptor acceptor(io);
  beast::error_code ec;
  acceptor.open(ep.protocol(), ec);
  if (!ec && dual) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return Error{"listen tcp " + shown + ": " + ec.message(),
                 ec == asio::error::address_in_use ? ErrorKind::kConflict : ErrorKind::kInternal};
  }
  return acceptor;
}

}  // namespace

Result<tcp::acceptor> ListenAll(asio::io_context& io, std::uint16_t port) {
  const std::string shown = ":" + std::to_string(port);
  auto v6 = Listen(io, tcp::endpoint(tcp::v6(), port), true, shown);
  if (v6) return v6;
  // No IPv6 on this machine: all IPv4 interfaces then.
  if (v6.error().message.find("ddress family") != std::string::npos ||
      v6.error().message.find("not supported") != std::string::npos) {
    return Listen(io, tcp::endpoint(tcp::v4(), port), false, shown);
  }
  return v6;
}

Result<tcp::acceptor> ListenOn(asio::io_context& io, const asio::ip::address& address,
                               std::uint16_t port) {
  return Listen(io, tcp::endpoint(address, port), false, EndpointText(address, port));
}

asio::awaitable<Status> Serve(tcp::acceptor& acceptor, RequestHandler handler,
                              ServerOptions options) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer backoff(ex);
  auto limits = ConnectionLimits::New({.total = options.max_connections,
                                       .per_address = options.max_connections_per_address,
                                       .per_prefix = options.max_connections_per_prefix});
  RefusalLog refusals;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::connection_aborted) {
      // Out of file descriptors or a client that left before we took it:
      // pause briefly and go on, as a busy server should.
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(kTuple);
      continue;
    }
    if (ec) co_return Error{"accept: " + ec.message()};
    const Clock::time_point accepted = Clock::now();
    beast::error_code pec;
    const tcp::endpoint remote = socket.remote_endpoint(pec);
    if (pec) continue;  // gone already
    // A displaced connection is shut down, not closed: its task still owns
    // the descriptor, sees its reads end and closes it in its own time.
    ConnectionLimits::Refusal why{};
    auto ticket = limits->Admit(
        remote.address(), [fd = socket.native_handle()] { ::shutdown(fd, SHUT_RDWR); }, &why);
    if (!ticket) {
      refusals.Refused(why, remote.address(), options);
      continue;  // the socket closes here
    }
    asio::co_spawn(ex, Session(std::move(socket), std::move(*ticket), accepted, handler, options),
                   [](const std::exception_ptr& e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex2) {
                       Log(std::string("http: connection ended by an error: ") + ex2.what());
                     }
                   });
  }
}

}  // namespace corvane::app
