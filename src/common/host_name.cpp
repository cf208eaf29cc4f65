/*
 * Classifies a host text by trying, in order, a bracketed IPv6 literal, bare IPv4, bare IPv6 with
 * an optional zone, and a DNS name, and returns the first kind that fits. Address forms are
 * decided by inet_pton on a NUL-terminated copy. Names are checked label by label and then refused
 * if inet_aton could still read them as an address. BareHost and JoinHostPort convert between the
 * bracketed and bare IPv6 forms.
 */
#include "common/host_name.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <string>

namespace corvane {

namespace {

constexpr std::size_t kMaxName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxZone = 15;  // an interface name without its NUL

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsIPv4(std::string_view text) {
  // inet_pton wants a terminated string; longer texts are no address anyway.
  if (text.empty() || text.size() >= INET_ADDRSTRLEN) return false;
  const std::string copy(text);
  in_addr addr{};
  return ::inet_pton(AF_INET, copy.c_str(), &addr) == 1;
}

bool IsZone(std::string_view zone) {
  if (zone.empty() || zone.size() > kMaxZone) return false;
  return std::all_of(zone.begin(), zone.end(),
                     [](char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

bool IsIPv6(std::string_view text) {
  std::string_view zone;
  // Only the first '%' splits the text; the zone must pass its own character check, so a second
  // '%' inside it fails.
  if (const std::size_t percent = text.find('%'); percent != std::string_view::npos) {
    zone = text.substr(percent + 1);
    text = text.substr(0, percent);
    if (!IsZone(zone)) return false;
  }
  // INET6_ADDRSTRLEN counts the terminator, so the address without its zone must be strictly
  // shorter.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  const std::string copy(text);
  in6_addr addr{};
  return ::inet_pton(AF_INET6, copy.c_str(), &addr) == 1;
}

bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return IsAlnum(c) || c == '-'; });
}

bool IsDnsName(std::string_view name) {
  // One trailing dot is dropped before the 253-character limit applies; with a second dot, as in
  // "a..", an empty last label is left and fails.
  if (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxName) return false;
  std::string_view rest = name;
  std::string_view last;
  while (true) {
    const std::size_t dot = rest.find('.');
    // With no dot left, substr(0, npos) takes the whole rest, so the last label is checked too; an
    // empty label, as in "a..b", fails here.
    last = rest.substr(0, dot);
    if (!IsLabel(last)) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // Top-level labels are never numbers; a text that ends in one is an address
  // typed wrong ("256.1.1.1", "10.0.0"), not a name.
  if (std::all_of(last.begin(), last.end(), IsDigit)) return false;
  // The resolver tries the old inet_aton forms before it looks a name up.
  const std::string copy(name);
  in_addr addr{};
  // inet_aton returns 0 only when the text is no address in any of its forms; "0x7f000001", whose
  // last label is not all digits, still parses and is refused here.
  return ::inet_aton(copy.c_str(), &addr) == 0;
}

}  // namespace

std::optional<HostKind> ClassifyHost(std::string_view host) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || host.size() < 2) return std::nullopt;
    if (!IsIPv6(host.substr(1, host.size() - 2))) return std::nullopt;
    return HostKind::kIPv6;
  }
  if (IsIPv4(host)) return HostKind::kIPv4;
  if (IsIPv6(host)) return HostKind::kIPv6;
  if (IsDnsName(host)) return HostKind::kDnsName;
  return std::nullopt;
}

std::string_view BareHost(std::string_view host) {
  if (host.size() >= 2 && host.starts_with('[') && host.ends_with(']')) {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string JoinHostPort(std::string_view host, int port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out += '[';
    out += host;
    out += ']';
  } else {
    out += host;
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

}  // namespace corvane
