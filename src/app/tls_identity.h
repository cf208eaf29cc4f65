// The certificate chain and private key that the HTTPS server presents, parsed
// and checked to belong together before anything listens, so that a wrong file
// stops the start with a clear message instead of failing every handshake.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::app {

struct OpensslFree {
  void operator()(X509* cert) const;
  void operator()(EVP_PKEY* key) const;
};
using X509Ptr = std::unique_ptr<X509, OpensslFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpensslFree>;

class TlsIdentity {
 public:
  // `cert_pem` holds the server's certificate first, then any intermediates;
  // `key_pem` the unencrypted private key of the first. The names say where
  // the texts came from, for the error messages.
  static Result<TlsIdentity> FromPem(std::string_view cert_pem, std::string_view key_pem,
                                     const std::string& cert_name, const std::string& key_name);
  // FromPem over the contents of two files.
  static Result<TlsIdentity> Load(const std::string& cert_file, const std::string& key_file);

  X509* leaf() const { return chain_.front().get(); }
  // The certificates after the leaf, in the order given.
  std::vector<X509*> Intermediates() const;
  EVP_PKEY* key() const { return key_.get(); }

  // The leaf's SHA-256 fingerprint as browsers show it ("AB:CD:...").
  std::string Fingerprint() const;
  // The leaf's validity has ended.
  bool Expired() const;

 private:
  TlsIdentity(std::vector<X509Ptr> chain, KeyPtr key)
      : chain_(std::move(chain)), key_(std::move(key)) {}

  std::vector<X509Ptr> chain_;  // never empty
  KeyPtr key_;
};

// SHA-256 of a certificate's DER bytes, as upper-case hex pairs joined by ':'.
std::string CertificateFingerprint(X509* cert);

// `bytes` as upper-case hex pairs joined by ':', the way browsers and
// `openssl x509 -fingerprint` write digests.
std::string ColonHex(std::string_view bytes);

// The text of the OpenSSL errors queued on this thread after `what` (and the
// queue emptied), e.g. "sign certificate: error:...".
Error OpensslError(std::string_view what);

}  // namespace corvane::app
