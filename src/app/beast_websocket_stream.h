// The WebSocket of the streaming endpoints over any Beast stream, the class
// behind AcceptWebSocket. It lives in a header of its own so that it can run
// over an in-memory stream as well as over TCP and TLS: the fuzz target of the
// streams feeds it client frames that way. Beast's WebSocket comes with it:
// include it only where a socket is made.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include "api/websocket.h"

namespace corvane::app {

// The largest message read from a browser; a larger one fails the read.
inline constexpr std::size_t kMaxWebSocketMessage = 1 << 20;

// `Stream` is the connection under the WebSocket: a tcp_stream, an ssl_stream
// over one, or a stream held in memory. Closing goes through the WebSocket's
// teardown, which for TLS sends close_notify first.
template <class Stream>
class BeastWebSocket final : public api::WebSocket {
 public:
  explicit BeastWebSocket(Stream stream) : ws_(std::move(stream)) {
    // Pings keep an idle but healthy connection open; a peer that stops
    // answering them is dropped instead of holding a task forever.
    ws_.set_option(
        boost::beast::websocket::stream_base::timeout::suggested(boost::beast::role_type::server));
    ws_.read_message_max(kMaxWebSocketMessage);
  }

  boost::asio::awaitable<Status> Accept(
      const boost::beast::http::request<boost::beast::http::string_body>& request) {
    // The HTTP session's deadline ends here; the WebSocket's own timeouts
    // take over.
    auto& transport = boost::beast::get_lowest_layer(ws_);
    if constexpr (requires { transport.expires_never(); }) transport.expires_never();
    auto [ec] = co_await ws_.async_accept(request, kTuple);
    if (ec) co_return Error{"websocket handshake: " + ec.message()};
    co_return Status{};
  }

  boost::asio::awaitable<Result<std::string>> Read() override {
    boost::beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, kTuple);
    if (ec) {
      co_return Error{ec == boost::beast::websocket::error::closed ? "closed" : ec.message()};
    }
    co_return boost::beast::buffers_to_string(buffer.data());
  }

  boost::asio::awaitable<Status> WriteText(std::string_view text) override {
    co_return co_await Write(text, true);
  }

  boost::asio::awaitable<Status> WriteBinary(std::string_view bytes) override {
    co_return co_await Write(bytes, false);
  }

  boost::asio::awaitable<void> Close() override {
    if (closed_) co_return;
    closed_ = true;
    if (ws_.is_open()) {
      auto [ec] = co_await ws_.async_close(boost::beast::websocket::close_code::normal, kTuple);
      (void)ec;
    }
    auto& transport = boost::beast::get_lowest_layer(ws_);
    if constexpr (requires { transport.socket(); }) {
      boost::beast::error_code ignored;
      transport.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      transport.socket().close(ignored);
    } else {
      transport.close();
    }
  }

 private:
  static constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

  boost::asio::awaitable<Status> Write(std::string_view data, bool text) {
    ws_.text(text);
    auto [ec, n] = co_await ws_.async_write(boost::asio::buffer(data.data(), data.size()), kTuple);
    if (ec) co_return Error{ec.message()};
    co_return Status{};
  }

  // Without permessage-deflate, which the server never offers: the default
  // stream would carry its compression code all the same.
  boost::beast::websocket::stream<Stream, false> ws_;
  bool closed_ = false;
};

// Completes the server side of the handshake for `request` on `stream` and
// returns the open socket, or the handshake's error.
template <class Stream>
boost::asio::awaitable<Result<std::shared_ptr<api::WebSocket>>> AcceptOn(
    Stream stream, const boost::beast::http::request<boost::beast::http::string_body>& request) {
  auto ws = std::make_shared<BeastWebSocket<Stream>>(std::move(stream));
  if (Status st = co_await ws->Accept(request); !st) co_return st.error();
  co_return std::shared_ptr<api::WebSocket>(std::move(ws));
}

}  // namespace corvane::app
