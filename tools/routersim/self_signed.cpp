/*
 * Makes the in-memory self-signed certificate and computes the fingerprint an operator compares.
 * MakeSelfSigned generates a P-256 key, fills a version-3 certificate whose subject and issuer are
 * the same single CN entry, signs it with SHA-256 under that key and keeps a PEM copy.
 * PemFingerprint parses the first certificate from PEM text and hashes its DER form. Every OpenSSL
 * handle is held by a unique_ptr, so each early return frees whatever was made so far.
 */
#include "routersim/self_signed.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>

#include <memory>

namespace routersim {

namespace {

// notBefore is moved back an hour so that a client whose clock runs a little behind this machine's
// still finds the certificate valid.
constexpr long kBackdateSeconds = 3600;
constexpr int kValidDays = 365;
constexpr int kSerialBits = 127;

corvane::Error Failed(const std::string& step) {
  return corvane::Error{"self-signed certificate: " + step};
}

}  // namespace

corvane::Result<SelfSigned> MakeSelfSigned(const std::string& common_name) {
  SelfSigned out;
  out.key.reset(EVP_EC_gen("P-256"));
  if (!out.key) return Failed("make key");
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  if (cert == nullptr) return Failed("allocate");

  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  // Any failing step here, including allocation, is reported as the same "serial number" error.
  if (!serial || BN_rand(serial.get(), kSerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) == nullptr) {
    return Failed("serial number");
  }
  X509_NAME* subject = X509_get_subject_name(cert);
  // Every step shares the "sign" error; the issuer is set to the subject name, which is what makes
  // it self-signed, and the public key must be in place before X509_sign.
  if (X509_set_version(cert, X509_VERSION_3) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(cert, subject) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert), -kBackdateSeconds) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert), kValidDays, 0, nullptr) == nullptr ||
      X509_set_pubkey(cert, out.key.get()) != 1 ||
      X509_sign(cert, out.key.get(), EVP_sha256()) == 0) {
    return Failed("sign");
  }

  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
  if (!pem || PEM_write_bio_X509(pem.get(), cert) != 1) return Failed("write PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(pem.get(), &data);
  out.cert_pem.assign(data, static_cast<std::size_t>(size));
  return out;
}

std::string PemFingerprint(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!in) return {};
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  if (!cert) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert.get(), EVP_sha256(), digest, &size) != 1) return {};
  // Room for the Base64 text plus the NUL EVP_EncodeBlock writes: a 32-byte digest needs 4*11+1 =
  // 45, yields 44 characters ending in one '=', and the loop below trims that to 43.
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest,
                                      static_cast<int>(size));
  text.resize(static_cast<std::size_t>(written));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

}  // namespace routersim
