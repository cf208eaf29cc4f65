/*
 * Makes a self-signed ECDSA certificate and keeps it on disk. MakeSelfSigned generates a P-256
 * key, has FillCertificate set every field but the signature (serial, validity, subject and
 * issuer, three configured extensions, then the subjectAltName), signs with SHA-256 and encodes
 * key and certificate through PemOf. KeepSelfSigned holds a lock on the certificate's directory
 * while it either reuses a loadable, unexpired pair or makes, checks and writes a new one.
 */
#include "app/self_signed_certificate.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <utility>

#include "common/ascii.h"
#include "common/crypto.h"
#include "common/posix_io.h"
#include "db/staged_file.h"

namespace corvane::app {
namespace {

constexpr std::size_t kSerialBytes = 16;
constexpr long kBackdateSeconds = 3600;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 1123 host name: dot-separated labels of letters, digits and inner
// hyphens. Anything else (an empty name, an underscore) has no place in a
// certificate's DNS names.
bool IsDnsName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  char prev = '.';
  for (const char c : name) {
    if (c == '.') {
      // An empty label (a leading dot, or "a..b") or a label ending in a hyphen fails here.
      if (label == 0 || prev == '-') return false;
      label = 0;
    } else if (IsAsciiAlnum(c) || (c == '-' && label > 0)) {
      // A hyphen counts only after a letter or digit of the same label, so "-a" fails in the else
      // branch; a 64th character in one label fails here.
      if (++label > 63) return false;
    } else {
      return false;
    }
    prev = c;
  }
  // A trailing dot leaves label at 0 and fails, which is why SelfSignedNames strips rooted dots
  // before calling this.
  return label > 0 && prev != '-';
}

bool AllDigitsAndDots(std::string_view name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

void AddOnce(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// A write that does not return 1, or writes nothing, yields an empty string, which MakeSelfSigned
// treats as failure.
std::string PemOf(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// The certificate is both issuer and subject in the context, which the "hash" subject key
// identifier needs to reach the public key; the built extension is freed on both paths once added.
Status AddConfExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return OpensslError(std::string("extension ") + OBJ_nid2sn(nid));
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  if (!added) return OpensslError(std::string("extension ") + OBJ_nid2sn(nid));
  return {};
}

// Built name by name rather than from a configuration string, so that no host
// name is ever parsed as configuration.
Status AddAltNames(X509* cert, const CertificateNames& names) {
  std::unique_ptr<GENERAL_NAMES, NamesFree> list(sk_GENERAL_NAME_new_null());
  if (!list) return OpensslError("subjectAltName");
  // push owns value from the start: on success set0 hands it to the name and the name to the list;
  // on any failure both are freed here, so a null value from a failed allocation or parse reports
  // false without a leak.
  auto push = [&](int type, ASN1_STRING* value) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    if (name == nullptr || value == nullptr) {
      GENERAL_NAME_free(name);
      ASN1_STRING_free(value);
      return false;
    }
    GENERAL_NAME_set0_value(name, type, value);
    if (sk_GENERAL_NAME_push(list.get(), name) == 0) {
      GENERAL_NAME_free(name);
      return false;
    }
    return true;
  };
  for (const std::string& dns : names.dns) {
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (text != nullptr && ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
      ASN1_IA5STRING_free(text);
      text = nullptr;
    }
    if (!push(GEN_DNS, text)) return OpensslError("subjectAltName DNS:" + dns);
  }
  for (const std::string& ip : names.ips) {
    if (!push(GEN_IPADD, a2i_IPADDRESS(ip.c_str()))) {
      return OpensslError("subjectAltName IP:" + ip);
    }
  }
  // X509V3_ADD_DEFAULT fails if the certificate already has a subjectAltName; the list is encoded,
  // so the unique_ptr still frees it on return.
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, list.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return OpensslError("subjectAltName");
  }
  return {};
}

Status SetSerial(X509* cert) {
  auto bytes = RandomBytes(kSerialBytes);
  if (!bytes) return bytes.error().Wrap("serial number");
  (*bytes)[0] = static_cast<char>((*bytes)[0] & 0x7F);  // positive, as RFC 5280 asks
  // BN_bin2bn reads the bytes big-endian, so the bit cleared above is the top bit of the number.
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()),
                         static_cast<int>(bytes->size()), nullptr);
  const bool set = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  if (!set) return OpensslError("serial number");
  return {};
}

Status SetValidity(X509* cert, std::chrono::hours validity) {
  // X509_time_adj_ex takes days and seconds apart: the default 87600 hours give 3650 days and 0
  // seconds, 30 hours give 1 day and 21600 seconds, both counted from now.
  const auto days = std::chrono::duration_cast<std::chrono::days>(validity);
  const auto rest = std::chrono::duration_cast<std::chrono::seconds>(validity - days);
  if (X509_gmtime_adj(X509_getm_notBefore(cert), -kBackdateSeconds) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert), static_cast<int>(days.count()),
                       static_cast<long>(rest.count()), nullptr) == nullptr) {
    return OpensslError("validity");
  }
  return {};
}

Status SetNames(X509* cert, const CertificateNames& names) {
  // Browsers match only the subjectAltName; the common name is what their
  // certificate viewer shows first.
  std::string common = "localhost";
  // The first name other than "localhost" becomes the CN; in SelfSignedNames' order that is the
  // host name, and a list holding only "localhost" keeps "localhost".
  for (const std::string& dns : names.dns) {
    if (dns != "localhost") {
      common = dns;
      break;
    }
  }
  X509_NAME* subject = X509_get_subject_name(cert);
  const auto add = [&](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(subject, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                      0) == 1;
  };
  if (!add("O", "corvane self-signed") || !add("CN", common) ||
      X509_set_issuer_name(cert, subject) != 1) {
    return OpensslError("subject name");
  }
  return {};
}

// Everything but the signature.
Status FillCertificate(X509* cert, EVP_PKEY* key, const CertificateNames& names,
                       std::chrono::hours validity) {
  // The public key goes in first because the "hash" subject key identifier added below is computed
  // from it.
  if (X509_set_version(cert, X509_VERSION_3) != 1 || X509_set_pubkey(cert, key) != 1) {
    return OpensslError("certificate fields");
  }
  if (Status st = SetSerial(cert); !st) return st;
  if (Status st = SetValidity(cert, validity); !st) return st;
  if (Status st = SetNames(cert, names); !st) return st;
  // An end-entity certificate: Firefox refuses a CA certificate as a server's.
  if (Status st = AddConfExtension(cert, NID_basic_constraints, "critical,CA:FALSE"); !st) {
    return st;
  }
  if (Status st = AddConfExtension(cert, NID_ext_key_usage, "serverAuth"); !st) return st;
  if (Status st = AddConfExtension(cert, NID_subject_key_identifier, "hash"); !st) return st;
  return AddAltNames(cert, names);
}

// Holds an exclusive lock on a directory while it lives.
Result<FileDescriptor> LockDirectory(const std::string& dir) {
  // flock is retried when a signal interrupts the wait; the lock lasts as long as the returned
  // descriptor stays open.
  FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return PathError("open", dir, errno);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return PathError("lock", dir, errno);
  }
  return fd;
}

Status WritePrivateFile(const std::string& path, std::string_view text) {
  auto file = db::StagedFile::Create(path);
  if (!file) return file.error();
  if (Status st = WriteAll(file->fd(), text); !st) return st.error().Wrap("write " + path);
  if (Status st = file->Sync(); !st) return st;
  return file->ReplaceInto(path);
}

}  // namespace

CertificateNames SelfSignedNames(std::string_view host_name) {
  CertificateNames names{.dns = {"localhost"}, .ips = {"127.0.0.1", "::1"}};
  std::string host = AsciiLower(host_name);
  while (!host.empty() && host.back() == '.') host.pop_back();  // a rooted name
  // Example: "Box.Lan." becomes "box.lan", giving localhost, box.lan and box.local; an empty or
  // invalid name gives only the three fixed names.
  if (!IsDnsName(host) || AllDigitsAndDots(host)) return names;
  AddOnce(names.dns, host);
  // With no dot, find gives npos and substr takes the whole name, so "box" gives "box.local";
  // AddOnce skips "box.local" when that is already the host name.
  const std::string first = host.substr(0, host.find('.'));
  if (first != "localhost") AddOnce(names.dns, first + ".local");
  return names;
}

std::string ThisHostName() {
  char name[256] = {};
  // One byte short of the buffer, so the zeroed last byte still ends the string if the name fills
  // the rest.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

Result<PemPair> MakeSelfSigned(const CertificateNames& names, std::chrono::hours validity) {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return OpensslError("generate P-256 key");
  X509Ptr cert(X509_new());
  if (!cert) return OpensslError("new certificate");
  if (Status st = FillCertificate(cert.get(), key.get(), names, validity); !st) {
    return st.error().Wrap("make self-signed certificate");
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return OpensslError("sign self-signed certificate");
  }
  PemPair pair;
  pair.cert = PemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  pair.key = PemOf([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  if (pair.cert.empty() || pair.key.empty()) return OpensslError("encode self-signed certificate");
  return pair;
}

Result<KeptCertificate> KeepSelfSigned(const std::string& cert_file, const std::string& key_file,
                                       const CertificateNames& names) {
  const std::string dir = std::filesystem::path(cert_file).parent_path().string();
  auto lock = LockDirectory(dir.empty() ? "." : dir);
  if (!lock) return lock.error();

  std::string because;
  std::error_code ec;
  // Only both files absent counts as a first start; a single missing file falls to Load, whose
  // error becomes the reason. An exists call that fails reports false, as if absent.
  if (!std::filesystem::exists(cert_file, ec) && !std::filesystem::exists(key_file, ec)) {
    because = "no certificate yet";
  } else if (auto kept = TlsIdentity::Load(cert_file, key_file); !kept) {
    because = kept.error().message;
  } else if (kept->Expired()) {
    because = "certificate " + cert_file + " has expired";
  } else {
    return KeptCertificate{std::move(*kept), {}};
  }

  auto pair = MakeSelfSigned(names);
  if (!pair) return pair.error();
  // The new pair is parsed back before anything is written, so a pair that would not load never
  // reaches disk.
  auto identity = TlsIdentity::FromPem(pair->cert, pair->key, cert_file, key_file);
  if (!identity) return identity.error();
  // Key before certificate: a crash between the two writes leaves a new key beside the old
  // certificate, which Load rejects as a mismatch on the next start.
  if (Status st = WritePrivateFile(key_file, pair->key); !st) return st.error();
  if (Status st = WritePrivateFile(cert_file, pair->cert); !st) return st.error();
  return KeptCertificate{std::move(*identity), std::move(because)};
}

}  // namespace corvane::app
