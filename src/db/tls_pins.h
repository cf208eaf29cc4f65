// Pinned router TLS certificates: for each router address (host and port),
// the fingerprint of the one certificate an operator accepted although no
// trusted root vouches for it. Typed connects, saved profiles and reconnects
// to the same address share its pin. Host names compare without regard to
// ASCII case, as DNS compares them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/db.h"

namespace corvane::db {

// The fingerprint pinned for host and port; nullopt when none is.
Result<std::optional<std::string>> GetTlsPin(Database& db, std::string_view host, int port);

// Pins `fingerprint` for host and port at `at` (Unix seconds), in place of
// any pin there.
Status SetTlsPin(Database& db, std::string_view host, int port, std::string_view fingerprint,
                 std::int64_t at);

}  // namespace corvane::db
