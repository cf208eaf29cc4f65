// The one exception to signing in: the operator's own browser on this very
// machine, talking to it over loopback by a loopback name, acts as the local
// admin, as the program did before it had operators.
#pragma once

#include <string_view>

namespace corvane::auth {

// True for 127.0.0.0/8 and ::1 (IPv4-mapped forms already unwrapped).
bool IsLoopbackPeer(std::string_view peer);

// True when the Host header names loopback: "localhost", "127.0.0.1" or
// "[::1]", with any port.
bool IsLoopbackHost(std::string_view host_header);

}  // namespace corvane::auth
