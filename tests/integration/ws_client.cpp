/*
 * Wraps a Boost.Beast WebSocket stream, over plain TCP or over TLS, in a blocking client. Each
 * public call starts one asynchronous operation, arms the tcp_stream deadline and then drains the
 * private io_context through RunUntilDone, so the completion handler has stored its error code
 * before the call returns. Connect must come first: it places the stream in the variant, and Read,
 * WriteText and Close answer "not connected" until then. Errors pass through failure, which turns
 * them into "closed", "timeout" or the transport's own text. WaitForClose calls Read repeatedly
 * until the end of the connection.
 */
#include "ws_client.h"

#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace corvane::itest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct WebSocketClient::Impl {
  explicit Impl(Transport t) : transport(t) {}

  Transport transport;
  // Handlers run only inside RunUntilDone, on the calling thread, so the lambdas below can write
  // into locals captured by reference.
  asio::io_context io;
  // Declared before ws, so it is constructed before any TLS stream and destroyed after it.
  asio::ssl::context tls{asio::ssl::context::tls_client};
  // Index 0 means Connect has not run yet. A later Connect replaces the stream, which drops any
  // earlier connection.
  std::variant<std::monostate, PlainWs, TlsWs> ws;
  // Shared by every Read; Read empties it after each message.
  beast::flat_buffer buffer;

  // True once a stream exists, even if its connect failed. The callers check it before With,
  // because std::get on the monostate alternative would throw.
  bool connected() const { return ws.index() != 0; }

  // Runs `f` on the open WebSocket, whichever transport it has.
  template <class F>
  auto With(F&& f) {
    // The generic lambda is instantiated for both stream types, so both instantiations must return
    // the same type.
    if (auto* plain = std::get_if<PlainWs>(&ws)) return f(*plain);
    return f(std::get<TlsWs>(ws));
  }

  // Runs the started operation to its end; the tcp_stream deadline set before
  // it bounds the wait and completes it with beast::error::timeout.
  void RunUntilDone() {
    // run() leaves the context stopped once it runs out of work; without restart, every later
    // run() would return at once.
    io.restart();
    io.run();
  }

  Error failure(const beast::error_code& ec) {
    if (ec == websocket::error::closed || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
        ec == asio::ssl::error::stream_truncated) {
      return Error{"closed"};
    }
    if (ec == beast::error::timeout) return Error{"timeout"};
    return Error{ec.message()};
  }
};

WebSocketClient::WebSocketClient(Transport transport) : impl_(std::make_unique<Impl>(transport)) {}
WebSocketClient::~WebSocketClient() = default;

bool WebSocketClient::is_open() const {
  // The short-circuit keeps With from running while no stream exists.
  return impl_->connected() && impl_->With([](auto& ws) { return ws.is_open(); });
}

namespace {

// Connects `ws`'s TCP stream, and for TLS completes that handshake too.
beast::error_code ConnectTransport(PlainWs& ws, const tcp::endpoint& ep,
                                   const std::function<void()>& run) {
  beast::error_code ec;
  // run() returns only after this handler has run, so ec is set before it is read.
  beast::get_lowest_layer(ws).async_connect(ep, [&](beast::error_code e) { ec = e; });
  run();
  return ec;
}

beast::error_code ConnectTransport(TlsWs& ws, const tcp::endpoint& ep,
                                   const std::function<void()>& run) {
  beast::error_code ec;
  beast::get_lowest_layer(ws).async_connect(ep, [&](beast::error_code e) { ec = e; });
  run();
  // The TLS handshake is attempted only when TCP connect succeeded.
  if (ec) return ec;
  // This uses the deadline armed in Connect before the TCP connect, so one timeout bounds the
  // connect and the TLS handshake together.
  ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                  [&](beast::error_code e) { ec = e; });
  run();
  return ec;
}

}  // namespace

Result<WebSocketClient::Handshake> WebSocketClient::Connect(int port, std::string_view target,
                                                            const Headers& headers,
                                                            std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  if (d.transport == Transport::kTls) {
    d.tls.set_verify_mode(asio::ssl::verify_none);
    d.ws.emplace<TlsWs>(d.io, d.tls);
  } else {
    d.ws.emplace<PlainWs>(d.io);
  }
  return d.With([&](auto& ws) -> Result<Handshake> {
    beast::tcp_stream& tcp_stream = beast::get_lowest_layer(ws);
    // The first deadline covers the TCP connect and, for TLS, the TLS handshake.
    tcp_stream.expires_after(timeout);
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"),
                           static_cast<unsigned short>(port));
    beast::error_code ec = ConnectTransport(ws, ep, [&] { d.RunUntilDone(); });
    if (ec) return Error{"connect: " + ec.message()};

    // The decorator holds its own copy of headers. set replaces an existing field, so a caller's
    // "Host" overrides the default.
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    websocket::response_type res;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // Re-armed so the upgrade gets the full timeout, whatever the connect step used.
    tcp_stream.expires_after(timeout);
    ws.async_handshake(res, host, target, [&](beast::error_code e) { ec = e; });
    d.RunUntilDone();

    // Filled even when the handshake failed, so a refused upgrade still reports its status,
    // headers and body.
    Handshake out;
    out.status = static_cast<int>(res.result_int());
    for (const auto& field : res) {
      out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    out.body = res.body();
    if (!ec) {
      // Clears the deadline so idle time between calls does not expire the stream; each later call
      // arms its own.
      tcp_stream.expires_never();
      return out;
    }
    // A nonzero status means an HTTP answer was parsed. Closing the socket makes is_open false
    // afterwards.
    if (ec == websocket::error::upgrade_declined && out.status != 0) {
      beast::error_code ignored;
      tcp_stream.socket().close(ignored);
      return out;
    }
    return Error{"handshake: " + ec.message()};
  });
}

Result<std::string> WebSocketClient::Read(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  if (!d.connected()) return Error{"not connected"};
  return d.With([&](auto& ws) -> Result<std::string> {
    beast::get_lowest_layer(ws).expires_after(timeout);
    beast::error_code ec;
    ws.async_read(d.buffer, [&](beast::error_code e, std::size_t) { ec = e; });
    d.RunUntilDone();
    beast::get_lowest_layer(ws).expires_never();
    if (ec) return d.failure(ec);
    std::string text = beast::buffers_to_string(d.buffer.data());
    // async_read appends to the buffer, so it is emptied here to keep the next message separate.
    d.buffer.consume(d.buffer.size());
    return text;
  });
}

Status WebSocketClient::WriteText(std::string_view text, std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  if (!d.connected()) return Error{"not connected"};
  return d.With([&](auto& ws) -> Status {
    beast::get_lowest_layer(ws).expires_after(timeout);
    beast::error_code ec;
    // Sets the opcode for this write and every later write.
    ws.text(true);
    // The buffer points at the caller's text without copying it; this is valid because the call
    // blocks until the write completes.
    ws.async_write(asio::buffer(text.data(), text.size()),
                   [&](beast::error_code e, std::size_t) { ec = e; });
    d.RunUntilDone();
    beast::get_lowest_layer(ws).expires_never();
    if (ec) return d.failure(ec);
    return Status{};
  });
}

Status WebSocketClient::Close(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  if (!d.connected()) return Error{"not connected"};
  return d.With([&](auto& ws) -> Status {
    beast::get_lowest_layer(ws).expires_after(timeout);
    beast::error_code ec;
    ws.async_close(websocket::close_code::normal, [&](beast::error_code e) { ec = e; });
    d.RunUntilDone();
    if (ec) return d.failure(ec);
    return Status{};
  });
}

bool WebSocketClient::WaitForClose(std::chrono::milliseconds timeout,
                                   std::vector<std::string>* messages) {
  // One deadline covers all the reads. With a 10000 ms timeout and a message after about 4000 ms,
  // the next Read gets about 6000 ms.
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
    // Every error other than "closed", including "timeout", yields false.
    return message.error().message == "closed";
  }
}

}  // namespace corvane::itest
