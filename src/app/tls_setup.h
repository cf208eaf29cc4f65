// HTTPS serving from the command line: which certificate -tls presents (the
// operator's own with -tls-cert and -tls-key, else the self-signed one kept in
// the data directory) and the server context built from it.
#pragma once

#include <memory>
#include <string>

#include "app/flags.h"
#include "app/tls_identity.h"
#include "common/result.h"
#include "db/data_paths.h"

namespace boost::asio::ssl {
class context;
}

namespace corvane::app {

// What the TLS options ask for, checked before anything is created on disk.
struct TlsChoice {
  bool enabled = false;
  std::string cert_file;  // both empty: the generated certificate
  std::string key_file;
};

// -tls-cert and -tls-key come together and only with -tls; the error says
// which one is missing.
Result<TlsChoice> TlsChoiceFrom(const CommandLine& cmd);

// A server context that presents `identity`: TLS 1.2 and later, OpenSSL's
// default cipher suites with the server's order preferred, no renegotiation.
Result<std::shared_ptr<boost::asio::ssl::context>> MakeServerContext(const TlsIdentity& identity);

struct TlsServing {
  std::shared_ptr<boost::asio::ssl::context> context;
  std::string fingerprint;  // of the served certificate, "AB:CD:..."
};

// Loads the operator's certificate, or keeps the generated one in
// `paths.tls_cert` and `paths.tls_key` (logging when it makes a new one), and
// builds the context. `choice` must be enabled.
Result<TlsServing> PrepareTls(const TlsChoice& choice, const db::DataPaths& paths);

}  // namespace corvane::app
