/*
 * Builds a throwaway certificate authority and a server certificate signed by it, then writes both
 * certificates and the server key as PEM files. MakeKey generates RSA-2048 or EC P-256 keys, and
 * MakeCert fills in the fields that both certificates share. MakeTestPki adds either CA or server
 * extensions, signs both certificates with the CA key and writes the files. OpensslError turns the
 * OpenSSL error queue into the message of every failure. CertificateSha256 formats a certificate's
 * SHA-256 digest as colon-separated hex.
 */
#include "support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace corvane::testing {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free_all(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The whole error queue is drained, and each entry is appended after ": ", so stale errors cannot
// show up in a later failure's message.
Error OpensslError(const std::string& what) {
  std::string text = what;
  char buf[256];
  while (unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return Error{text};
}

Result<PkeyPtr> MakeKey(KeyType type) {
  // kRsa2048 selects RSA and every other KeyType selects EC P-256. The bit count is cast to size_t
  // because the variadic call reads it as that type.
  EVP_PKEY* key = type == KeyType::kRsa2048
                      ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))
                      : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) return OpensslError("generate key");
  return PkeyPtr(key);
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer is given so that "hash" and "keyid:always" can be derived from its key; with no
  // config database, values cannot refer to config variables.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension built here is freed either way.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate valid from an hour ago for a week, with a random serial.
Result<X509Ptr> MakeCert(const std::string& common_name, EVP_PKEY* subject_key) {
  X509Ptr cert(X509_new());
  if (!cert) return OpensslError("new certificate");
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return OpensslError("serial");
  // Clearing the top bit keeps the 16-byte serial positive when read as a DER integer.
  serial[0] &= 0x7F;  // keep the serial positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serial_ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  if (!serial_ok) return OpensslError("serial");
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version value 2 means X.509 v3, which certificate extensions require.
  if (X509_set_version(cert.get(), 2) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) == nullptr ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                 -1, 0) != 1 ||
      X509_set_pubkey(cert.get(), subject_key) != 1) {
    return OpensslError("certificate fields");
  }
  return cert;
}

Status WriteCert(const std::string& path, X509* cert) {
  BioPtr bio(BIO_new_file(path.c_str(), "w"));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return OpensslError("write " + path);
  return {};
}

}  // namespace

Result<PkiFiles> MakeTestPki(const std::string& dir, const PkiOptions& options) {
  auto ca_key = MakeKey(options.key_type);
  if (!ca_key) return ca_key.error();
  auto server_key = MakeKey(options.key_type);
  if (!server_key) return server_key.error();

  auto ca = MakeCert("corvane test CA", ca_key->get());
  if (!ca) return ca.error();
  X509* ca_cert = ca->get();
  // The CA is self-issued: its issuer is its own subject, and it is signed with its own key.
  if (X509_set_issuer_name(ca_cert, X509_get_subject_name(ca_cert)) != 1 ||
      !AddExtension(ca_cert, ca_cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(ca_cert, ca_cert, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(ca_cert, ca_cert, NID_subject_key_identifier, "hash") ||
      X509_sign(ca_cert, ca_key->get(), EVP_sha256()) == 0) {
    return OpensslError("sign CA certificate");
  }

  // The common name is the first DNS name, else the first IP address, else "server".
  const std::string first_name = !options.dns_names.empty()      ? options.dns_names.front()
                                 : !options.ip_addresses.empty() ? options.ip_addresses.front()
                                                                 : "server";
  auto server = MakeCert(first_name, server_key->get());
  if (!server) return server.error();
  std::string alt_names;
  for (const auto& dns : options.dns_names)
    alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : options.ip_addresses)
    alt_names += (alt_names.empty() ? "IP:" : ",IP:") + ip;
  X509* server_cert = server->get();
  if (X509_set_issuer_name(server_cert, X509_get_subject_name(ca_cert)) != 1 ||
      !AddExtension(server_cert, ca_cert, NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(server_cert, ca_cert, NID_key_usage,
                    "critical,digitalSignature,keyEncipherment") ||
      !AddExtension(server_cert, ca_cert, NID_ext_key_usage, "serverAuth") ||
      !AddExtension(server_cert, ca_cert, NID_authority_key_identifier, "keyid:always") ||
      (!alt_names.empty() &&
       !AddExtension(server_cert, ca_cert, NID_subject_alt_name, alt_names)) ||
      X509_sign(server_cert, ca_key->get(), EVP_sha256()) == 0) {
    return OpensslError("sign server certificate");
  }

  // Fixed file names inside dir; mode "w" overwrites any earlier files.
  PkiFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  if (auto st = WriteCert(files.ca_cert, ca_cert); !st) return st.error();
  if (auto st = WriteCert(files.server_cert, server_cert); !st) return st.error();
  BioPtr bio(BIO_new_file(files.server_key.c_str(), "w"));
  // The private key is written without a cipher, so a server can load it without a passphrase.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), server_key->get(), nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1) {
    return OpensslError("write " + files.server_key);
  }
  return files;
}

// Hashes the DER encoding and writes uppercase hex pairs joined by colons, so the bytes 0x0A 0xFF
// become "0A:FF" and 32 bytes give 95 characters. A null certificate or a digest failure gives an
// empty string.
std::string CertificateSha256(X509* cert) {
  if (cert == nullptr) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &size) != 1) return {};
  std::string out;
  char pair[4];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    out += (i == 0 ? "" : ":");
    out += pair;
  }
  return out;
}

}  // namespace corvane::testing
