// Pinned router SSH host keys: for each router address (host and port), the
// fingerprint of the one host key the terminal accepts, confirmed by an admin
// (or brought over from the known_hosts file of older versions). Like the TLS
// pins, host names compare without regard to ASCII case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/db.h"

namespace corvane::db {

struct SshHostKeyPin {
  std::string host;
  int port = 22;
  std::string fingerprint;  // "SHA256:" and 43 unpadded Base64 characters
  // The key's type ("ssh-ed25519", ...) when known, so that the terminal asks
  // the router for a key of that type first; empty for a confirmed
  // fingerprint, which names no type.
  std::string key_type;
};

// The key pinned for host and port; nullopt when none is.
Result<std::optional<SshHostKeyPin>> GetSshHostKey(Database& db, std::string_view host, int port);

// Pins `pin` at `at` (Unix seconds), in place of any pin for its address.
Status SetSshHostKey(Database& db, const SshHostKeyPin& pin, std::int64_t at);

// Pins each of `pins` whose address has no pin yet, all in one transaction;
// the first of several for one address wins. How many were pinned.
Result<int> AddSshHostKeys(Database& db, std::span<const SshHostKeyPin> pins, std::int64_t at);

}  // namespace corvane::db
