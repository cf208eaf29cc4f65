// A small synchronous WebSocket client for integration tests: one connection to
// 127.0.0.1, every call bounded by a time limit. It speaks the real protocol
// (Boost.Beast, client role, masked frames, the close handshake) so that the
// server is tested the way a browser would drive it, and it keeps the answer of
// a refused upgrade so tests can check the status. Over TLS it accepts any
// server certificate: the tests that care check the fingerprint separately.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "http_client.h"

namespace corvane::itest {

inline constexpr std::chrono::milliseconds kWsWait = std::chrono::seconds(10);

class WebSocketClient {
 public:
  // The server's answer to the upgrade request.
  struct Handshake {
    int status = 0;  // 101 when the socket is open
    Headers headers;
    std::string body;  // of a refused upgrade
  };

  enum class Transport { kPlain, kTls };

  explicit WebSocketClient(Transport transport = Transport::kPlain);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Connects to 127.0.0.1:`port` and asks to upgrade `target`, with `headers`
  // added to the request ("Host" is "127.0.0.1:port" unless given). An error
  // only when no HTTP answer came; a refused upgrade is a Handshake with its
  // status, after which the client is not open.
  Result<Handshake> Connect(int port, std::string_view target, const Headers& headers = {},
                            std::chrono::milliseconds timeout = kWsWait);

  // The next message (text or binary). Errors: "closed" when the server ended
  // the connection (close frame or end of stream), "timeout" when nothing came
  // in time (the connection is dropped then), or the transport's text.
  Result<std::string> Read(std::chrono::milliseconds timeout = kWsWait);
  Status WriteText(std::string_view text, std::chrono::milliseconds timeout = kWsWait);
  // Starts and completes the close handshake from this side.
  Status Close(std::chrono::milliseconds timeout = kWsWait);
  // Reads until the server ends the connection, keeping what arrived meanwhile
  // in `messages`; false on time-out or an error other than the end.
  bool WaitForClose(std::chrono::milliseconds timeout = kWsWait,
                    std::vector<std::string>* messages = nullptr);

  [[nodiscard]] bool is_open() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::itest
