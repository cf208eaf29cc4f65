// What this program accepts as a router's host: an IP address literal or a DNS
// name, and nothing else.
//
// One rule for every place a host typed by an operator goes on to: the connect
// and saved-router endpoints check it before anything is dialled or stored, and
// the SSH known_hosts writer before a line is appended. That file's host field
// is a pattern list in which ',', '*', '?', '!', '[' and white space carry
// meaning, so a host outside these forms could record a key for hosts the
// operator never named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

enum class HostKind : std::uint8_t { kIPv4, kIPv6, kDnsName };

// The kind of `host`, or nothing when it is none of these:
//  - IPv4 in dotted-decimal form: four numbers 0-255 without leading zeros;
//  - IPv6 in text form, bare or in brackets ("::1", "[::1]"), optionally with
//    a zone after '%' of 1-15 letters, digits, '.', '_' or '-' (an interface
//    name or number, "fe80::1%eth0");
//  - a DNS name: labels of 1-63 letters, digits and hyphens, neither starting
//    nor ending with a hyphen, joined by dots, at most 253 characters, with an
//    optional final dot. Its last label is not all digits, and the resolver
//    must not be able to read it as an IPv4 address in one of the old numeric
//    forms ("127.1", "2130706433", "0x7f.0.0.1"): such a text reaches an
//    address other than the one it seems to name.
std::optional<HostKind> ClassifyHost(std::string_view host);

inline bool IsValidHost(std::string_view host) {
  return ClassifyHost(host).has_value();
}

// The host as resolvers and address parsers take it: an IPv6 literal without
// its brackets, any other text as it is.
std::string_view BareHost(std::string_view host);

// "host:port", with an IPv6 literal in brackets ("[::1]:8729") so that the
// port cannot be read as part of the address.
std::string JoinHostPort(std::string_view host, int port);

}  // namespace corvane
