#include "auth/local_trust.h"

#include <string>

#include <boost/asio/ip/address.hpp>

#include "auth/host_allowlist.h"

namespace corvane::auth {

bool IsLoopbackPeer(std::string_view peer) {
  // The two a local browser comes from, without a parse.
  if (peer == "127.0.0.1" || peer == "::1") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(peer), ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .is_loopback();
  }
  return address.is_loopback();
}

bool IsLoopbackHost(std::string_view host_header) {
  // Brackets are required around an IPv6 literal in a Host header.
  if (host_header.starts_with("::1")) return false;
  const std::string host = HostOnly(host_header);
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace corvane::auth
