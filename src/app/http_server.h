// The HTTP/1.1 server: one coroutine per connection on the event loop, keep-alive,
// a size cap on every request and deadlines on every read and write, so a slow
// or idle client never holds a task forever. The same session serves plain TCP
// or, with a TLS context, HTTPS after a handshake that has a deadline of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/http_types.h"
#include "common/result.h"

namespace boost::asio::ssl {
class context;
}

namespace corvane::app {

using RequestHandler = std::function<boost::asio::awaitable<api::HttpResponse>(api::HttpRequest&)>;

struct ServerOptions {
  std::size_t body_limit = 1 << 20;                   // larger bodies answer 413
  std::size_t header_limit = std::size_t{64} * 1024;  // larger headers answer 431
  // For a request's head: from the accept (TLS handshake included) for the
  // first request, from the first byte of each later one.
  std::chrono::seconds header_timeout{10};
  std::chrono::seconds read_timeout{30};   // for a request's body, after its head
  std::chrono::seconds idle_timeout{120};  // between keep-alive requests of an operator
  // Between keep-alive requests of anybody else: a guest's idle sockets do
  // not sit on places of the caps.
  std::chrono::seconds anonymous_idle_timeout{10};
  std::chrono::seconds write_timeout{60};  // to write one response
  // With TLS: the longest a handshake may take (within the header allowance
  // all the same), and the allowance of the closing close_notify exchange.
  std::chrono::seconds handshake_timeout{10};
  // Open connections, WebSockets included: in all, and from one client
  // address (see connection_limits.h for how addresses are counted and which
  // connection gives way at a cap).
  std::size_t max_connections = 512;
  std::size_t max_connections_per_address = 64;
  std::size_t max_connections_per_prefix = 256;  // per IPv6 /64
  // HTTPS with this context; null serves plain HTTP. A client that speaks
  // plain HTTP to an HTTPS server gets a 400 that says so, and nothing else.
  std::shared_ptr<boost::asio::ssl::context> tls;
  // Applied to the answers the server writes itself, without the handler: the
  // refusals of requests it could not read (413, 431, 400) and the 500 for a
  // handler that threw.
  std::function<void(api::HttpResponse&)> decorate;
};

// A listener on every interface, IPv6 and IPv4 alike where the system allows.
// A port that another socket holds fails with ErrorKind::kConflict.
Result<boost::asio::ip::tcp::acceptor> ListenAll(boost::asio::io_context& io, std::uint16_t port);

// A listener on `address` alone; errors as ListenAll's.
Result<boost::asio::ip::tcp::acceptor> ListenOn(boost::asio::io_context& io,
                                                const boost::asio::ip::address& address,
                                                std::uint16_t port);

// Accepts and serves connections until accepting fails; returns that error.
// A connection that no cap leaves room for is closed at once, and the log
// says so at most once a minute.
boost::asio::awaitable<Status> Serve(boost::asio::ip::tcp::acceptor& acceptor,
                                     RequestHandler handler, ServerOptions options = {});

}  // namespace corvane::app
