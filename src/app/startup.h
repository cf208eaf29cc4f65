// Pieces of process start-up: choosing the port and opening the browser.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.h"

namespace corvane::app {

// The first port from `start` upward (below 65535) on which a listener opens on
// every interface, with that listener still open so no other process can take
// the port before we serve on it.
Result<std::pair<std::uint16_t, boost::asio::ip::tcp::acceptor>> FindFreePort(
    boost::asio::io_context& io, int start);

// Starts `xdg-open url` without waiting for it; a failure is logged only.
void OpenBrowser(const std::string& url);

}  // namespace corvane::app
