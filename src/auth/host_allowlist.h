// Which Host names the server answers to, and which Origins may drive it.
// Answering only to names of this machine defeats DNS rebinding: a page whose
// own name was made to resolve to this box still sends its own name as Host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::auth {

// The host of a Host header value or an origin's authority, without port,
// brackets or a final dot, in lower case: "[::1]:8000" is "::1",
// "Box.Local.:80" is "box.local"; "" for an unbracketed IPv6 address.
std::string HostOnly(std::string_view authority);

// True for an IPv4 or IPv6 address literal (no brackets).
bool IsIpLiteral(std::string_view host);

// This machine's host name, or "" when it has none.
std::string MachineName();

class HostAllowlist {
 public:
  // `extra` as given with -allowed-hosts; `machine` is this machine's name,
  // which is allowed with and without ".local".
  HostAllowlist(std::vector<std::string> extra, std::string machine);

  // Host header values: IP literals, "localhost", the machine's name and the
  // extra names, any port, without regard to case.
  [[nodiscard]] bool AllowsHost(std::string_view host_header) const;

  // An Origin header that may act on this server through a request with
  // `host_header`: the same scheme-less host and port as the request's Host
  // (a page this server served), or a page served under the machine's name or
  // an extra name, as a reverse proxy in front of this server presents it.
  // A page on some other address of the network never passes.
  [[nodiscard]] bool AllowsOrigin(std::string_view origin, std::string_view host_header) const;

 private:
  std::vector<std::string> names_;  // lower case: the machine's and the extra ones
};

// "a, b,c" as a list of names; empty items are dropped.
std::vector<std::string> SplitHostList(std::string_view list);

}  // namespace corvane::auth
