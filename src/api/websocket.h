// A WebSocket as the streaming endpoints see it: text messages in and out,
// free of any HTTP library. One task may read while another writes; two
// concurrent reads, or two concurrent writes, are not allowed.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace corvane::api {

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // The next message, text or binary; an error once the peer closed or the
  // connection broke.
  virtual boost::asio::awaitable<Result<std::string>> Read() = 0;
  // Sends one text frame.
  virtual boost::asio::awaitable<Status> WriteText(std::string_view text) = 0;
  // Sends one binary frame.
  virtual boost::asio::awaitable<Status> WriteBinary(std::string_view bytes) = 0;
  // Sends a close frame (when the connection still allows it) and shuts the
  // connection down; a pending Read then fails.
  virtual boost::asio::awaitable<void> Close() = 0;
};

}  // namespace corvane::api
