#include "auth/host_allowlist.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include <boost/asio/ip/address.hpp>

#include "common/ascii.h"

namespace corvane::auth {
namespace {

// "host[:port]" of an origin such as "http://example.com:8080"; empty when the
// origin has no authority ("null", "file://").
std::string_view OriginAuthority(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  return rest;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string HostOnly(std::string_view authority) {
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    host = close == std::string_view::npos ? std::string_view() : host.substr(1, close - 1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    // One colon separates the port; more mean an unbracketed IPv6 address,
    // which no valid Host header holds: no host at all.
    host = host.find(':', colon + 1) == std::string_view::npos ? host.substr(0, colon)
                                                               : std::string_view();
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  return AsciiLower(host);
}

bool IsIpLiteral(std::string_view host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(std::string(host), ec);
  return !ec;
}

std::string MachineName() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return buf.data();
}

std::vector<std::string> SplitHostList(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    if (!item.empty()) out.push_back(HostOnly(item));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

HostAllowlist::HostAllowlist(std::vector<std::string> extra, std::string machine) {
  for (std::string& name : extra) names_.push_back(HostOnly(name));
  if (const std::string m = HostOnly(machine); !m.empty()) {
    names_.push_back(m);
    if (!m.ends_with(".local")) names_.push_back(m + ".local");
  }
  std::erase_if(names_, [](const std::string& n) { return n.empty(); });
}

bool HostAllowlist::AllowsHost(std::string_view host_header) const {
  const std::string host = HostOnly(host_header);
  if (host.empty()) return false;
  if (host == "localhost" || IsIpLiteral(host)) return true;
  return std::find(names_.begin(), names_.end(), host) != names_.end();
}

bool HostAllowlist::AllowsOrigin(std::string_view origin, std::string_view host_header) const {
  const std::string_view authority = OriginAuthority(origin);
  if (authority.empty()) return false;
  if (EqualFold(authority, host_header)) return AllowsHost(host_header);
  const std::string host = HostOnly(authority);
  return std::find(names_.begin(), names_.end(), host) != names_.end();
}

}  // namespace corvane::auth
