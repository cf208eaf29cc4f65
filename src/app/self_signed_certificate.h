// The certificate that HTTPS serving presents when the operator names none: a
// self-signed ECDSA P-256 certificate made on the first start and kept in the
// data directory, so that its fingerprint stays the same from start to start
// and a browser exception, once granted, keeps working.
//
// Browsers warn about it because nobody vouches for it; the fingerprint in the
// log is how an operator tells it apart from an impostor's.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/tls_identity.h"
#include "common/result.h"

namespace corvane::app {

// About ten years: the box is expected to serve with one certificate for its
// whole life, not to surprise its operator with a new warning one day.
inline constexpr std::chrono::hours kSelfSignedValidity{24 * 3650};

// The names a certificate is valid for (its subjectAltName).
struct CertificateNames {
  std::vector<std::string> dns;
  std::vector<std::string> ips;  // IPv4 or IPv6 literals
};

// localhost, 127.0.0.1 and ::1, and, when `host_name` can be a DNS name, the
// host name itself and its mDNS form "<first label>.local".
CertificateNames SelfSignedNames(std::string_view host_name);

// This machine's host name; empty when it cannot be read.
std::string ThisHostName();

struct PemPair {
  std::string cert;  // one certificate
  std::string key;   // its unencrypted PKCS#8 private key
};

// A new P-256 key and a self-signed certificate for `names` (CA:FALSE,
// serverAuth, signed with SHA-256), valid from an hour ago (for clocks a
// little behind) for `validity`.
Result<PemPair> MakeSelfSigned(const CertificateNames& names,
                               std::chrono::hours validity = kSelfSignedValidity);

struct KeptCertificate {
  TlsIdentity identity;
  // Empty when the files in place were used; otherwise why a new pair was made
  // ("no certificate yet", or what was wrong with the old one).
  std::string made_because;
};

// The pair kept at `cert_file` and `key_file`, or, when either is missing,
// does not parse, does not match the other or has expired, a new pair made
// for `names` and written over both (mode 0600, each file replaced whole, the
// key first, so a crash leaves a mismatch that the next start repairs).
// Starts sharing the directory take turns through a lock on it.
Result<KeptCertificate> KeepSelfSigned(const std::string& cert_file, const std::string& key_file,
                                       const CertificateNames& names);

}  // namespace corvane::app
