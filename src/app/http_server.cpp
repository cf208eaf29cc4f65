#include "app/http_server.h"

#include <exception>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "app/beast_websocket.h"
#include "common/heap.h"
#include "common/log.h"

namespace corvane::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

api::HttpRequest ToRequest(http::request<http::string_body>& in) {
  api::HttpRequest req;
  req.websocket_upgrade = beast::websocket::is_upgrade(in);
  req.method = std::string(in.method_string());
  req.target = std::string(in.target());
  const std::size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& field : in) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  req.body = std::move(in.body());
  in.body().clear();
  return req;
}

template <class Body>
void CopyHeaders(const api::HttpResponse& from, http::response<Body>& to) {
  for (const auto& [name, value] : from.headers) to.insert(name, value);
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

bool HasNoBody(int status) {
  return status == 204 || status == 304 || status < 200;
}

asio::awaitable<beast::error_code> WriteResponse(beast::tcp_stream& stream,
                                                 const api::HttpResponse& res, unsigned version,
                                                 bool keep_alive, bool head) {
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

// Answers a request that could not be read, then the connection closes.
asio::awaitable<void> Refuse(beast::tcp_stream& stream, api::HttpResponse res,
                             const ServerOptions& options) {
  if (options.decorate) options.decorate(res);
  co_await WriteResponse(stream, res, 11, false, false);
}

bool IsParseError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

asio::awaitable<void> Session(tcp::socket socket, RequestHandler& handler,
                              const ServerOptions& options) {
  const std::string peer = PeerText(socket);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(options.body_limit);
    parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
    // The idle allowance covers the wait for the next request; once the first
    // bytes are in, the whole request must arrive within the read allowance.
    stream.expires_after(first ? options.read_timeout : options.idle_timeout);
    first = false;
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    if (!ec && !parser.is_done()) {
      stream.expires_after(options.read_timeout);
      std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, kTuple);
    }
    if (ec == http::error::body_limit) {
      stream.expires_after(options.write_timeout);
      co_await Refuse(stream, api::JsonError("request body too large", 413), options);
      break;
    }
    if (ec == http::error::header_limit) {
      stream.expires_after(options.write_timeout);
      co_await Refuse(stream, api::PlainText(431, "431 Request Header Fields Too Large\n"),
                      options);
      break;
    }
    if (ec && IsParseError(ec)) {
      stream.expires_after(options.write_timeout);
      co_await Refuse(stream, api::PlainText(400, "400 Bad Request\n"), options);
      break;
    }
    if (ec) break;  // end of stream, time-out, reset: nothing to answer

    http::request<http::string_body> raw = parser.release();
    const bool keep_alive = raw.keep_alive();
    const unsigned version = raw.version();
    api::HttpRequest req = ToRequest(raw);
    req.peer = peer;
    const bool head = req.method == "HEAD";

    stream.expires_never();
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
      auto ws = co_await AcceptWebSocket(std::move(stream), raw);
      if (ws) co_await res.upgrade(*ws);
      co_return;
    }
    stream.expires_after(options.write_timeout);
    const bool large = !res.has_static_body && res.body.size() >= kLargeAnswerBytes;
    const beast::error_code wec = co_await WriteResponse(stream, res, version, keep_alive, head);
    if (large) {
      // The records and text behind a large answer are freed by now; without
      // a trim their pages would stay resident until the heap happens to reuse them.
      res = {};
      ReleaseFreeHeapWhenIdle(stream.get_executor());
    }
    if (wec || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

Result<tcp::acceptor> ListenAll(asio::io_context& io, std::uint16_t port) {
  auto try_listen = [&](const tcp::endpoint& ep, bool dual) -> Result<tcp::acceptor> {
    tcp::acceptor acceptor(io);
    beast::error_code ec;
    acceptor.open(ep.protocol(), ec);
    if (!ec && dual) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{"listen tcp :" + std::to_string(port) + ": " + ec.message()};
    return acceptor;
  };
  auto v6 = try_listen(tcp::endpoint(tcp::v6(), port), true);
  if (v6) return v6;
  // No IPv6 on this machine: all IPv4 interfaces then.
  if (v6.error().message.find("ddress family") != std::string::npos ||
      v6.error().message.find("not supported") != std::string::npos) {
    return try_listen(tcp::endpoint(tcp::v4(), port), false);
  }
  return v6;
}

asio::awaitable<Status> Serve(tcp::acceptor& acceptor, RequestHandler handler,
                              ServerOptions options) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer backoff(ex);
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
    asio::co_spawn(ex, Session(std::move(socket), handler, options),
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
