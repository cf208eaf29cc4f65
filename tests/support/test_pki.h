// A throwaway certificate authority and one server certificate, made at run time
// so that no key material lives in the repository.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "common/result.h"

namespace corvane::testing {

enum class KeyType { kRsa2048, kP256 };

struct PkiOptions {
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1", "::1"};
  KeyType key_type = KeyType::kP256;
};

// Absolute paths of the PEM files written by MakeTestPki.
struct PkiFiles {
  std::string ca_cert;      // ca.pem: self-signed, CA:TRUE
  std::string server_cert;  // server.pem: signed by the CA, subjectAltName from the options
  std::string server_key;   // server.key: unencrypted PKCS#8
};

// Writes ca.pem, server.pem and server.key into `dir` (which must exist).
// Clients trust the CA by pointing SSL_CERT_FILE at ca_cert before creating
// their SSL context with default verify paths.
Result<PkiFiles> MakeTestPki(const std::string& dir, const PkiOptions& options = {});

// SHA-256 of a certificate as colon-separated upper-case hex pairs
// ("AB:CD:..."), computed independently of the code under test; empty when
// `cert` is null.
std::string CertificateSha256(X509* cert);

}  // namespace corvane::testing
