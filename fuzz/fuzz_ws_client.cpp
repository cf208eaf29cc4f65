// Drives the server side of the two WebSocket streams with arbitrary bytes
// from the browser: after the handshake the server completes for an upgrade
// request, the bytes are read as client frames by the socket the streams use
// (the frame parser, masking, fragments, control frames, the message cap, the
// close handshake) and each message is handled as its stream handles it: the
// terminal reads keystrokes from "input" messages, the statistics stream drops
// whatever comes. Meanwhile the server writes messages of its own, as the
// terminal's output pump and the statistics' polling loop do, so that reading,
// writing and closing meet as they do on a live stream. No router or shell is
// needed: the keystrokes go nowhere.
//
// Input layout: byte 0 chooses the size of each read from the connection
// (1 to 64 bytes, or everything at once); byte 1: bit 0 the stream (terminal
// or statistics), bits 1 to 3 how many messages the server writes meanwhile.
// The remaining bytes are what the browser sent after the handshake.
//
// Besides memory errors and undefined behaviour (the sanitizers), this checks
// that each stream's task ends once the connection has ended, and that every
// keystroke text handed on is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/ws_input.h"
#include "app/beast_websocket_stream.h"
#include "common/one_shot_event.h"
#include "fuzz_checks.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace api = corvane::api;
namespace app = corvane::app;
namespace fuzz = corvane::fuzz;
using namespace boost::asio::experimental::awaitable_operators;

// The upgrade request of a browser opening `path`.
http::request<http::string_body> Upgrade(std::string_view path) {
  http::request<http::string_body> req{http::verb::get, path, 11};
  req.set(http::field::host, "127.0.0.1:8000");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  req.set(http::field::origin, "http://127.0.0.1:8000");
  return req;
}

// The output pump's part: a few output messages, each after the event loop
// had a turn, then, once the input has ended, the closing message.
asio::awaitable<void> WriteOutput(api::WebSocket& ws, int messages, const bool& input_ended) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < messages; ++i) {
    co_await asio::post(ex, asio::use_awaitable);
    (void)co_await ws.WriteText(R"({"data":"output )" + std::to_string(i) +
                                R"(","type":"output"})"
                                "\n");
  }
  while (!input_ended) co_await asio::post(ex, asio::use_awaitable);
  (void)co_await ws.WriteText("{\"type\":\"disconnect\"}\n");
}

// The terminal once its shell runs: the input loop and the output pump side
// by side, then the socket closes.
asio::awaitable<void> Terminal(std::shared_ptr<api::WebSocket> ws, int messages) {
  bool input_ended = false;
  auto input = [&]() -> asio::awaitable<void> {
    co_await api::ForwardTerminalInput(*ws, [](std::string_view data) {
      FUZZ_CHECK(fuzz::IsValidUtf8(data));
      return true;
    });
    input_ended = true;
  };
  co_await (input() && WriteOutput(*ws, messages, input_ended));
  co_await ws->Close();
}

// The statistics stream once the router is connected: the reader task drops
// what comes and raises an event when the socket ends; the polling loop sends
// a message per tick until then (here a tick is every turn of the event loop,
// which races the two far more often than a live stream does), then closes and
// waits for the reader.
asio::awaitable<void> Statistics(std::shared_ptr<api::WebSocket> ws, int messages) {
  auto ex = co_await asio::this_coro::executor;
  auto done = std::make_shared<corvane::OneShotEvent>(ex);
  asio::co_spawn(ex, api::DiscardIncoming(ws), [done](const std::exception_ptr& e) {
    FUZZ_CHECK(!e);
    done->Raise();
  });
  for (int i = 0;; ++i) {
    if (i < messages) {
      if (!co_await ws->WriteText(R"({"type":"stats","data":[]})"
                                  "\n")) {
        break;
      }
    }
    auto woke = co_await (asio::post(ex, asio::use_awaitable) || done->Wait());
    if (woke.index() == 1 || done->raised()) break;
  }
  co_await ws->Close();
  co_await done->Wait();
}

asio::awaitable<void> Stream(beast::test::stream connection, bool terminal, int messages) {
  auto ws = co_await app::AcceptOn(std::move(connection),
                                   Upgrade(terminal ? "/ws/terminal" : "/ws/voucher-stats"));
  FUZZ_CHECK(ws.has_value());
  if (terminal) {
    co_await Terminal(std::move(*ws), messages);
  } else {
    co_await Statistics(std::move(*ws), messages);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t read_size = data[0] < 0xC0 ? (data[0] & 0x3F) + 1u : size;
  const bool terminal = (data[1] & 1) == 0;
  const int messages = (data[1] >> 1) & 7;
  const std::string_view frames(reinterpret_cast<const char*>(data) + 2, size - 2);

  asio::io_context io;
  // The browser's end takes whatever the server writes; the server reads
  // the frames and then the end of the connection.
  beast::test::stream browser(io);
  beast::test::stream server(io);
  server.connect(browser);
  server.append(frames);
  server.read_size(read_size);
  server.close_remote();

  bool finished = false;
  asio::co_spawn(io, Stream(std::move(server), terminal, messages),
                 [&finished](const std::exception_ptr& e) {
                   FUZZ_CHECK(!e);
                   finished = true;
                 });
  io.run();
  FUZZ_CHECK(finished);
  return 0;
}
