/*
 * Parses Host headers and Origins and decides whether a request may reach the server. HostOnly
 * reduces an authority to a lower-case host and PortOf finds its port. ParseOrigin and OriginText
 * put origins into one normal text, so that allowed origins from the command line and the Origin
 * header compare as plain strings. HostAllowlist builds its normalised names and origins once in
 * its constructor, and its two checks only read them.
 */
#include "auth/host_allowlist.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "common/ascii.h"

namespace corvane::auth {
namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;

// The port of "host:port" or "[v6]:port"; `fallback` when none is written,
// nothing when what is written is no port.
std::optional<int> PortOf(std::string_view authority, int fallback) {
  std::string_view after = authority;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    after = authority.substr(close + 1);
    if (after.empty()) return fallback;
    if (!after.starts_with(':')) return std::nullopt;
    after.remove_prefix(1);
  } else {
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos) return fallback;
    after = authority.substr(colon + 1);
  }
  // At most five digits are read, so the sum cannot overflow before the 1 to 65535 check:
  // "[::1]:8000" gives 8000, "box:" and "box:80x" give nothing, and "box" gives the fallback.
  if (after.empty() || after.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : after) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

struct Origin {
  bool https = false;
  std::string host;  // as HostOnly gives it
  int port = 0;
};

std::optional<Origin> ParseOrigin(std::string_view origin) {
  const std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = AsciiLower(origin.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view authority = origin.substr(sep + 3);
  // One trailing slash is forgiven; a path, query, fragment, user part or blank after it rejects
  // the origin.
  if (authority.ends_with('/')) authority.remove_suffix(1);
  if (authority.empty() || authority.find_first_of("/?#@ \t") != std::string_view::npos) {
    return std::nullopt;
  }
  Origin out;
  out.https = scheme == "https";
  out.host = HostOnly(authority);
  const std::optional<int> port = PortOf(authority, out.https ? kHttpsPort : kHttpPort);
  if (out.host.empty() || !port) return std::nullopt;
  out.port = *port;
  return out;
}

std::string OriginText(const Origin& o) {
  std::string out = o.https ? "https://" : "http://";
  // An IPv6 host holds colons and is bracketed again; the scheme's default port is left out, so
  // both spellings compare equal.
  out += o.host.find(':') == std::string::npos ? o.host : "[" + o.host + "]";
  if (o.port != (o.https ? kHttpsPort : kHttpPort)) out += ":" + std::to_string(o.port);
  return out;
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
    // A missing close bracket gives no host.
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
  // buf is zeroed and one byte is held back, so the name ends with a zero even if gethostname
  // fills its space without one.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return buf.data();
}

std::vector<std::string> SplitHostList(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    // Each item goes through HostOnly, so ports and case are already dropped here; an item reduced
    // to "" stays in the list and is removed by the HostAllowlist constructor.
    if (!item.empty()) out.push_back(HostOnly(item));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

Result<std::vector<std::string>> SplitOriginList(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    if (!item.empty()) {
      std::optional<std::string> origin = NormaliseOrigin(item);
      if (!origin) {
        return Error{"invalid -allowed-origins entry \"" + std::string(item) +
                         "\": an origin is http:// or https://, a host and an optional port",
                     ErrorKind::kInvalidInput};
      }
      out.push_back(std::move(*origin));
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::string> NormaliseOrigin(std::string_view origin) {
  const std::optional<Origin> parsed = ParseOrigin(Trim(origin));
  if (!parsed) return std::nullopt;
  return OriginText(*parsed);
}

HostAllowlist::HostAllowlist(const std::vector<std::string>& extra, const std::string& machine,
                             bool https, const std::vector<std::string>& origins)
    : https_(https) {
  for (const std::string& origin : origins) {
    // Origins that do not parse are skipped without a word here; SplitOriginList is where they
    // become an error.
    if (std::optional<std::string> o = NormaliseOrigin(origin)) origins_.push_back(std::move(*o));
  }
  for (const std::string& name : extra) names_.push_back(HostOnly(name));
  if (const std::string m = HostOnly(machine); !m.empty()) {
    names_.push_back(m);
    // A machine named "box" admits "box" and "box.local"; one named "box.local" admits only
    // itself.
    if (!m.ends_with(".local")) names_.push_back(m + ".local");
  }
  // Removes names that HostOnly reduced to "", such as an unbracketed IPv6 address.
  std::erase_if(names_, [](const std::string& n) { return n.empty(); });
}

bool HostAllowlist::AllowsHost(std::string_view host_header) const {
  const std::string host = HostOnly(host_header);
  if (host.empty()) return false;
  // Any IP literal passes, whatever the address; only names must be on the list.
  if (host == "localhost" || IsIpLiteral(host)) return true;
  return std::find(names_.begin(), names_.end(), host) != names_.end();
}

bool HostAllowlist::AllowsOrigin(std::string_view origin, std::string_view host_header) const {
  // A browser writes the origin exactly, so nothing is forgiven here: no
  // trailing slash, no spaces.
  if (origin.ends_with('/') || origin != Trim(origin)) return false;
  const std::optional<Origin> parsed = ParseOrigin(origin);
  if (!parsed) return false;
  if (!origins_.empty() &&
      std::find(origins_.begin(), origins_.end(), OriginText(*parsed)) != origins_.end()) {
    return true;
  }
  // This server's own page: the scheme it serves, the name and port the
  // request came to.
  if (parsed->https != https_ || !AllowsHost(host_header)) return false;
  const std::optional<int> port = PortOf(host_header, https_ ? kHttpsPort : kHttpPort);
  return port && parsed->host == HostOnly(host_header) && parsed->port == *port;
}

}  // namespace corvane::auth
