// The HTTP/1.1 server: one coroutine per connection on the event loop, keep-alive,
// a size cap on every request and deadlines on every read and write, so a slow
// or idle client never holds a task forever.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/http_types.h"
#include "common/result.h"

namespace corvane::app {

using RequestHandler = std::function<boost::asio::awaitable<api::HttpResponse>(api::HttpRequest&)>;

struct ServerOptions {
  std::size_t body_limit = 1 << 20;                   // larger bodies answer 413
  std::size_t header_limit = std::size_t{64} * 1024;  // larger headers answer 431
  std::chrono::seconds read_timeout{30};              // to read one whole request
  std::chrono::seconds idle_timeout{120};             // between keep-alive requests
  std::chrono::seconds write_timeout{60};             // to write one response
  // Applied to the answers the server writes itself, without the handler: the
  // refusals of requests it could not read (413, 431, 400) and the 500 for a
  // handler that threw.
  std::function<void(api::HttpResponse&)> decorate;
};

// A listener on every interface, IPv6 and IPv4 alike where the system allows.
Result<boost::asio::ip::tcp::acceptor> ListenAll(boost::asio::io_context& io, std::uint16_t port);

// Accepts and serves connections until accepting fails; returns that error.
boost::asio::awaitable<Status> Serve(boost::asio::ip::tcp::acceptor& acceptor,
                                     RequestHandler handler, ServerOptions options = {});

}  // namespace corvane::app
