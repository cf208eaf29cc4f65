#include "ws_client.h"

#include <optional>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

namespace corvane::itest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WebSocketClient::Impl {
  asio::io_context io;
  std::optional<websocket::stream<beast::tcp_stream>> ws;
  beast::flat_buffer buffer;

  // Runs the started operation to its end; the tcp_stream deadline set before
  // it bounds the wait and completes it with beast::error::timeout.
  void RunUntilDone() {
    io.restart();
    io.run();
  }

  Error failure(const beast::error_code& ec) {
    if (ec == websocket::error::closed || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::connection_aborted) {
      return Error{"closed"};
    }
    if (ec == beast::error::timeout) return Error{"timeout"};
    return Error{ec.message()};
  }
};

WebSocketClient::WebSocketClient() : impl_(std::make_unique<Impl>()) {}
WebSocketClient::~WebSocketClient() = default;

bool WebSocketClient::is_open() const {
  return impl_->ws && impl_->ws->is_open();
}

Result<WebSocketClient::Handshake> WebSocketClient::Connect(int port, std::string_view target,
                                                            const Headers& headers,
                                                            std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  d.ws.emplace(d.io);
  beast::tcp_stream& tcp_stream = beast::get_lowest_layer(*d.ws);
  tcp_stream.expires_after(timeout);
  beast::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  tcp_stream.async_connect(ep, [&](beast::error_code e) { ec = e; });
  d.RunUntilDone();
  if (ec) return Error{"connect: " + ec.message()};

  d.ws->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  websocket::response_type res;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  tcp_stream.expires_after(timeout);
  d.ws->async_handshake(res, host, target, [&](beast::error_code e) { ec = e; });
  d.RunUntilDone();

  Handshake out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& field : res) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  out.body = res.body();
  if (!ec) {
    tcp_stream.expires_never();
    return out;
  }
  if (ec == websocket::error::upgrade_declined && out.status != 0) {
    beast::error_code ignored;
    tcp_stream.socket().close(ignored);
    return out;
  }
  return Error{"handshake: " + ec.message()};
}

Result<std::string> WebSocketClient::Read(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  if (!d.ws) return Error{"not connected"};
  beast::get_lowest_layer(*d.ws).expires_after(timeout);
  beast::error_code ec;
  d.ws->async_read(d.buffer, [&](beast::error_code e, std::size_t) { ec = e; });
  d.RunUntilDone();
  beast::get_lowest_layer(*d.ws).expires_never();
  if (ec) return d.failure(ec);
  std::string text = beast::buffers_to_string(d.buffer.data());
  d.buffer.consume(d.buffer.size());
  return text;
}

Status WebSocketClient::WriteText(std::string_view text, std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  if (!d.ws) return Error{"not connected"};
  beast::get_lowest_layer(*d.ws).expires_after(timeout);
  beast::error_code ec;
  d.ws->text(true);
  d.ws->async_write(asio::buffer(text.data(), text.size()),
                    [&](beast::error_code e, std::size_t) { ec = e; });
  d.RunUntilDone();
  beast::get_lowest_layer(*d.ws).expires_never();
  if (ec) return d.failure(ec);
  return Status{};
}

Status WebSocketClient::Close(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  if (!d.ws) return Error{"not connected"};
  beast::get_lowest_layer(*d.ws).expires_after(timeout);
  beast::error_code ec;
  d.ws->async_close(websocket::close_code::normal, [&](beast::error_code e) { ec = e; });
  d.RunUntilDone();
  if (ec) return d.failure(ec);
  return Status{};
}

bool WebSocketClient::WaitForClose(std::chrono::milliseconds timeout,
                                   std::vector<std::string>* messages) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    Result<std::string> message = Read(left);
    if (message) {
      if (messages) messages->push_back(std::move(*message));
      continue;
    }
    return message.error().message == "closed";
  }
}

}  // namespace corvane::itest
