// Trust in a router's API-over-TLS certificate.
//
// A router's certificate is checked the way every TLS client checks one: a
// chain to a root the system trusts, and the host name (or address) dialled.
// Most routers serve a certificate they made and signed themselves, which no
// root vouches for; such a certificate is accepted only when its fingerprint
// is the one pinned for the router, after an operator compared it with the
// router's own record. The pin is the exact certificate, so a router that
// gets a new one must be confirmed again.
//
// The handshake finishes in both cases before anything else is sent: a
// certificate that neither check accepts ends the connection before the
// login, so the password never reaches whoever presented it.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::routeros {

// The certificate a router presented, in the terms an operator compares.
struct PeerCertificate {
  // "SHA256:" and the unpadded Base64 of the SHA-256 of its DER form.
  std::string fingerprint;
  // Its subject, RFC 2253 ("CN=192.168.88.1").
  std::string subject;
  // The end of its validity; unset when the certificate's field is unreadable.
  std::optional<std::chrono::system_clock::time_point> not_after;
  // Why the system's check refused it ("self-signed certificate", or that it
  // is not for the host dialled); empty when the check accepted it.
  std::string unverified_because;
};

// What a TLS dial is told and what it saw.
struct TlsTrust {
  // The one certificate accepted when the system's check refuses it (its
  // fingerprint as in PeerCertificate); empty: none.
  std::string pinned_fingerprint;
};

struct TlsOutcome {
  // The certificate, once a handshake got that far.
  std::optional<PeerCertificate> presented;
  // Accepted, by the system's check or by the pin.
  bool trusted = false;
};

// The certificate's fingerprint, subject and validity end; unverified_because
// stays empty.
PeerCertificate DescribeCertificate(X509* cert);

// Whether `text` has the form of a fingerprint: "SHA256:" and 43 characters of
// unpadded standard Base64 (32 bytes).
bool IsCertificateFingerprint(std::string_view text);

}  // namespace corvane::routeros
