// Which Host names the server answers to, and which Origins may drive it.
// Answering only to names of this machine defeats DNS rebinding: a page whose
// own name was made to resolve to this box still sends its own name as Host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::auth {

// The host of a Host header value or an origin's authority, without port,
// brackets or a final dot, in lower case: "[::1]:8000" is "::1",
// "Box.Local.:80" is "box.local"; "" for an unbracketed IPv6 address.
std::string HostOnly(std::string_view authority);

// True for an IPv4 or IPv6 address literal (no brackets).
bool IsIpLiteral(std::string_view host);

// This machine's host name, or "" when it has none.
std::string MachineName();

// A browser origin as "scheme://host[:port]": scheme and host in lower case,
// the port left out when it is the scheme's own (80 for http, 443 for https).
// Nothing for anything that is no http or https origin (a path, a user, a
// bad port, "null"); a single "/" after the authority is accepted, as people
// write origins that way.
std::optional<std::string> NormaliseOrigin(std::string_view origin);

class HostAllowlist {
 public:
  // `extra` as given with -allowed-hosts; `machine` is this machine's name,
  // which is allowed with and without ".local". `https`: this server is
  // served over TLS, so its own pages' origins are https ones. `origins`:
  // full origins allowed besides the server's own (-allowed-origins), such as
  // a TLS reverse proxy's; entries that are no origin are dropped (check them
  // with NormaliseOrigin first).
  HostAllowlist(const std::vector<std::string>& extra, const std::string& machine,
                bool https = false, const std::vector<std::string>& origins = {});

  // Host header values: IP literals, "localhost", the machine's name and the
  // extra names, any port, without regard to case.
  [[nodiscard]] bool AllowsHost(std::string_view host_header) const;

  // An Origin header that may act on this server through a request with
  // `host_header`: exactly this server's own origin as the request reached
  // it (its scheme, and the host and port of an allowed Host), or one of the
  // allowed origins. A page on another port or scheme of the same name, or
  // on some other address of the network, never passes.
  [[nodiscard]] bool AllowsOrigin(std::string_view origin, std::string_view host_header) const;

 private:
  std::vector<std::string> names_;    // lower case: the machine's and the extra ones
  std::vector<std::string> origins_;  // normalised, as NormaliseOrigin gives them
  bool https_ = false;
};

// "a, b,c" as a list of names; empty items are dropped.
std::vector<std::string> SplitHostList(std::string_view list);

// -allowed-origins as a list of normalised origins (see NormaliseOrigin);
// empty items are dropped, and an item that is no origin is an error naming
// it.
Result<std::vector<std::string>> SplitOriginList(std::string_view list);

}  // namespace corvane::auth
