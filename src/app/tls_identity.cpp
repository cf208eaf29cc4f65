/*
 * Loads a certificate chain and a private key from PEM text or files into a TlsIdentity, with
 * messages an operator can act on. Load reads both files under a size cap and passes the text to
 * FromPem, which parses the chain leaf first, parses the key without ever prompting, and checks
 * that the key belongs to the leaf. OpenSSL's error queue is either turned into text by
 * OpensslError or cleared, so old errors do not reach a later message.
 */
#include "app/tls_identity.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "common/posix_io.h"

namespace corvane::app {
namespace {

// Far above any real chain or key; a larger file is the wrong file.
constexpr std::size_t kMaxPemBytes = std::size_t{1} << 20;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

Result<std::string> ReadPemFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return PathError("open", path, errno);
  std::string text;
  char chunk[16384];
  // Reads 16 KiB at a time, retrying reads a signal interrupts; the size is checked after each
  // chunk, so a file over 1 MiB is refused without reading it all.
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PathError("read", path, errno);
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxPemBytes) return Error{"read " + path + ": file too large"};
  }
}

BioPtr MemoryBio(std::string_view text) {
  // The memory BIO reads the caller's text in place, so the text must outlive it, as it does
  // within each parse call.
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Refuses to ask for a passphrase: the default callback would prompt on the
// terminal, and a service has none.
int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) {
  // Returning -1 makes decoding an encrypted key fail, which ParseKey then reports as encrypted.
  return -1;
}

Result<std::vector<X509Ptr>> ParseChain(std::string_view pem, const std::string& name) {
  if (pem.size() > kMaxPemBytes) return Error{"certificate " + name + ": too large"};
  BioPtr bio = MemoryBio(pem);
  if (!bio) return OpensslError("certificate " + name);
  std::vector<X509Ptr> chain;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr);
    if (cert == nullptr) break;
    chain.emplace_back(cert);
  }
  // Running out of certificates ends the loop with "no start line" queued;
  // any other error is a certificate block that does not parse.
  const unsigned long last = ERR_peek_last_error();
  // Example: two good certificates then end of text leave "no start line" last and a chain of 2; a
  // corrupt second block leaves a decoding error and the whole file is refused.
  const bool ran_out =
      ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  if (!ran_out) {
    return OpensslError("certificate " + name + ": not a valid PEM certificate")
        .As(ErrorKind::kInvalidInput);
  }
  ERR_clear_error();
  // Text without any certificate block also ends with "no start line", so an empty chain is told
  // apart here.
  if (chain.empty()) {
    return Error{"certificate " + name + ": no PEM certificate found", ErrorKind::kInvalidInput};
  }
  return chain;
}

Result<KeyPtr> ParseKey(std::string_view pem, const std::string& name) {
  if (pem.size() > kMaxPemBytes) return Error{"private key " + name + ": too large"};
  BioPtr bio = MemoryBio(pem);
  if (!bio) return OpensslError("private key " + name);
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (key) return key;
  if (pem.find("ENCRYPTED") != std::string_view::npos) {
    ERR_clear_error();
    return Error{"private key " + name + ": encrypted with a passphrase; give an unencrypted key",
                 ErrorKind::kInvalidInput};
  }
  // OpenSSL's decoders report a file without any key only as "unsupported";
  // every PEM key block's label ends the same way.
  if (pem.find("PRIVATE KEY-----") == std::string_view::npos) {
    ERR_clear_error();
    return Error{"private key " + name + ": no PEM private key found", ErrorKind::kInvalidInput};
  }
  return OpensslError("private key " + name + ": not a valid PEM private key")
      .As(ErrorKind::kInvalidInput);
}

}  // namespace

void OpensslFree::operator()(X509* cert) const {
  X509_free(cert);
}

void OpensslFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

Error OpensslError(std::string_view what) {
  std::string text(what);
  char buf[256];
  while (const unsigned long code = ERR_get_error()) {
    // ERR_get_error takes each code off the queue, so the queue is empty afterwards; each message
    // is cut to 255 characters.
    ERR_error_string_n(code, buf, sizeof buf);
    text.append(": ").append(buf);
  }
  return Error{std::move(text)};
}

Result<TlsIdentity> TlsIdentity::FromPem(std::string_view cert_pem, std::string_view key_pem,
                                         const std::string& cert_name,
                                         const std::string& key_name) {
  auto chain = ParseChain(cert_pem, cert_name);
  if (!chain) return chain.error();
  auto key = ParseKey(key_pem, key_name);
  if (!key) return key.error();
  // Only the leaf is compared with the key; the rest of the chain is not checked here.
  if (X509_check_private_key(chain->front().get(), key->get()) != 1) {
    ERR_clear_error();
    return Error{"private key " + key_name + " does not match certificate " + cert_name,
                 ErrorKind::kInvalidInput};
  }
  return TlsIdentity(std::move(*chain), std::move(*key));
}

Result<TlsIdentity> TlsIdentity::Load(const std::string& cert_file, const std::string& key_file) {
  auto cert_pem = ReadPemFile(cert_file);
  if (!cert_pem) return cert_pem.error().Wrap("certificate");
  auto key_pem = ReadPemFile(key_file);
  if (!key_pem) return key_pem.error().Wrap("private key");
  return FromPem(*cert_pem, *key_pem, cert_file, key_file);
}

std::vector<X509*> TlsIdentity::Intermediates() const {
  std::vector<X509*> out;
  // Index 0 is the leaf, so a chain of one certificate has no intermediates.
  for (std::size_t i = 1; i < chain_.size(); ++i) out.push_back(chain_[i].get());
  return out;
}

std::string TlsIdentity::Fingerprint() const {
  return CertificateFingerprint(leaf());
}

bool TlsIdentity::Expired() const {
  // Negative when notAfter lies before now; a time that cannot be compared gives 0 and counts as
  // not expired.
  return X509_cmp_current_time(X509_get0_notAfter(leaf())) < 0;
}

std::string CertificateFingerprint(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &size) != 1) {
    ERR_clear_error();
    return {};
  }
  // SHA-256 of the certificate gives 32 bytes, written as 95 characters.
  return ColonHex({reinterpret_cast<const char*>(digest), size});
}

std::string ColonHex(std::string_view bytes) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // A colon before every byte but the first: bytes 0x0A and 0xFF give "0A:FF", and no bytes give
    // an empty string.
    if (!out.empty()) out += ':';
    out += kUpperHex[b >> 4];
    out += kUpperHex[b & 0x0F];
  }
  return out;
}

}  // namespace corvane::app
