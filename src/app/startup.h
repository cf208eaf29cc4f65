// Pieces of process start-up: the address to listen on, choosing the port and
// opening the browser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.h"

namespace corvane::app {

// The -listen value: one IPv4 or IPv6 literal ("192.168.88.2", "fe80::1%eth0"),
// or std::nullopt for an empty text, which means every interface.
Result<std::optional<boost::asio::ip::address>> ParseListenAddress(std::string_view text);

// The first port from `start` upward (below 65535) on which a listener opens on
// `address`, or on every interface without one, with that listener still open
// so no other process can take the port before we serve on it. Only ports in
// use are passed over; any other failure (an address this machine does not
// have) is returned at once.
Result<std::pair<std::uint16_t, boost::asio::ip::tcp::acceptor>> FindFreePort(
    boost::asio::io_context& io, int start,
    const std::optional<boost::asio::ip::address>& address = std::nullopt);

// The address to open in a browser: "http://localhost:8000" for every
// interface (or an unspecified address), else the address itself
// ("https://192.168.88.2:8000", "http://[::1]:8001", "https://[fe80::1%25eth0]:8000").
std::string ServerUrl(bool tls, const std::optional<boost::asio::ip::address>& address,
                      std::uint16_t port);

// Descriptors the process needs besides its client connections: the
// listener, the database, the router session, terminals' SSH sockets, the
// update download, standard streams, with room to spare.
inline constexpr std::size_t kDescriptorsBesideConnections = 128;

// Raises the soft limit on open files (up to the hard limit) so that
// `connections` client connections fit beside everything else; logs when the
// hard limit does not allow it, since accepting then fails before the caps
// are reached.
void FitOpenFileLimit(std::size_t connections);

// Starts `xdg-open url` without waiting for it; a failure is logged only.
void OpenBrowser(const std::string& url);

}  // namespace corvane::app
