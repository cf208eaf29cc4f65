#include "app/beast_websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace corvane::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxMessage = 1 << 20;

// `Stream` is the connection under the WebSocket: a tcp_stream, or an
// ssl_stream over one. Closing goes through the WebSocket's teardown, which
// for TLS sends close_notify first.
template <class Stream>
class BeastWebSocket final : public api::WebSocket {
 public:
  explicit BeastWebSocket(Stream stream) : ws_(std::move(stream)) {
    // Pings keep an idle but healthy connection open; a peer that stops
    // answering them is dropped instead of holding a task forever.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxMessage);
  }

  asio::awaitable<Status> Accept(const beast::http::request<beast::http::string_body>& request) {
    beast::get_lowest_layer(ws_).expires_never();
    auto [ec] = co_await ws_.async_accept(request, kTuple);
    if (ec) co_return Error{"websocket handshake: " + ec.message()};
    co_return Status{};
  }

  asio::awaitable<Result<std::string>> Read() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, kTuple);
    if (ec) co_return Error{ec == websocket::error::closed ? "closed" : ec.message()};
    co_return beast::buffers_to_string(buffer.data());
  }

  asio::awaitable<Status> WriteText(std::string_view text) override {
    co_return co_await Write(text, true);
  }

  asio::awaitable<Status> WriteBinary(std::string_view bytes) override {
    co_return co_await Write(bytes, false);
  }

  asio::awaitable<void> Close() override {
    if (closed_) co_return;
    closed_ = true;
    if (ws_.is_open()) {
      auto [ec] = co_await ws_.async_close(websocket::close_code::normal, kTuple);
      (void)ec;
    }
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  asio::awaitable<Status> Write(std::string_view data, bool text) {
    ws_.text(text);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(data.data(), data.size()), kTuple);
    if (ec) co_return Error{ec.message()};
    co_return Status{};
  }

  websocket::stream<Stream> ws_;
  bool closed_ = false;
};

template <class Stream>
asio::awaitable<Result<std::shared_ptr<api::WebSocket>>> Accept(
    Stream stream, const beast::http::request<beast::http::string_body>& request) {
  auto ws = std::make_shared<BeastWebSocket<Stream>>(std::move(stream));
  if (Status st = co_await ws->Accept(request); !st) co_return st.error();
  co_return std::shared_ptr<api::WebSocket>(std::move(ws));
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<api::WebSocket>>> AcceptWebSocket(
    beast::tcp_stream stream, const beast::http::request<beast::http::string_body>& request) {
  co_return co_await Accept(std::move(stream), request);
}

asio::awaitable<Result<std::shared_ptr<api::WebSocket>>> AcceptWebSocket(
    beast::ssl_stream<beast::tcp_stream> stream,
    const beast::http::request<beast::http::string_body>& request) {
  co_return co_await Accept(std::move(stream), request);
}

}  // namespace corvane::app
