// The certificate a router makes for its own API-SSL service when its operator
// runs `/certificate add name=api common-name=<address>` and `/certificate sign
// api`: self-signed, with the address as its common name and no other name.
// Nobody vouches for it, so a client that checks certificates refuses it until
// it is trusted by its fingerprint.
//
// The simulator makes one at start, in memory only, and can make another to
// show a client a certificate that changed.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "common/result.h"

namespace routersim {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct SelfSigned {
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  std::string cert_pem;
};

// A new P-256 key and a self-signed certificate for `common_name`, valid from
// an hour ago for a year, with a random serial number.
corvane::Result<SelfSigned> MakeSelfSigned(const std::string& common_name);

// "SHA256:" and the unpadded Base64 of the SHA-256 of the first certificate in
// `pem` (its DER form), as an operator compares it; empty when there is none.
std::string PemFingerprint(const std::string& pem);

}  // namespace routersim
