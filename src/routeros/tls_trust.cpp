#include "routeros/tls_trust.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

#include "common/crypto.h"

namespace corvane::routeros {

namespace {

constexpr std::string_view kFingerprintPrefix = "SHA256:";
constexpr std::size_t kSha256Size = 32;

std::string SubjectText(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  if (!out) return {};
  // RFC 2253 with the characters beyond ASCII kept as UTF-8 rather than
  // escaped, as an operator reads the name on the router.
  constexpr unsigned long kFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  if (X509_NAME_print_ex(out.get(), X509_get_subject_name(cert), 0, kFlags) < 0) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  if (size <= 0 || data == nullptr) return {};
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::chrono::system_clock::time_point> NotAfter(X509* cert) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return std::nullopt;
  const std::time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace

PeerCertificate DescribeCertificate(X509* cert) {
  PeerCertificate out;
  if (cert == nullptr) return out;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &size) == 1) {
    std::string text = Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), size));
    while (!text.empty() && text.back() == '=') text.pop_back();
    out.fingerprint = std::string(kFingerprintPrefix) + text;
  }
  out.subject = SubjectText(cert);
  out.not_after = NotAfter(cert);
  return out;
}

bool IsCertificateFingerprint(std::string_view text) {
  if (!text.starts_with(kFingerprintPrefix)) return false;
  text.remove_prefix(kFingerprintPrefix.size());
  // Base64Decode takes the padded form only, and refuses trailing bits that
  // are not zero, so each digest has exactly one accepted text.
  auto bytes = Base64Decode(std::string(text) + "=");
  return bytes && bytes->size() == kSha256Size;
}

}  // namespace corvane::routeros
