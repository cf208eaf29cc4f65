// The certificate side of HTTPS serving without a network: the generated
// self-signed certificate's contents, the fingerprint text, loading the
// operator's files, keeping the generated pair in a directory, and the
// command-line choices of TLS and the listen address.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/ssl/context.hpp>

#include "app/self_signed_certificate.h"
#include "app/startup.h"
#include "app/tls_identity.h"
#include "app/tls_setup.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FileMode;
using corvane::testing::ReadBytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

void WriteBytes(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

X509Ptr ParseCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return X509Ptr(cert);
}

// Days from now until `when`.
int DaysFromNow(const ASN1_TIME* when) {
  int days = 0;
  int seconds = 0;
  ASN1_TIME_diff(&days, &seconds, nullptr, when);
  return days;
}

TEST(ColonHex, UpperCasePairsJoinedByColons) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {std::string("\x00", 1), "00"},
      {"\xab\xcd\x01", "AB:CD:01"},
      {"\xff\x10\x0a\x9f", "FF:10:0A:9F"},
  };
  for (const auto& c : cases) EXPECT_EQ(ColonHex(c.bytes), c.text);
}

TEST(SelfSignedNames, LoopbackAlwaysAndTheHostNameWhenUsable) {
  const struct {
    std::string host;
    std::vector<std::string> dns;
  } cases[] = {
      {"box", {"localhost", "box", "box.local"}},
      {"Router-Box", {"localhost", "router-box", "router-box.local"}},
      {"box.example.org.", {"localhost", "box.example.org", "box.local"}},
      {"box.local", {"localhost", "box.local"}},
      {"", {"localhost"}},
      {"localhost", {"localhost"}},
      {"localhost.localdomain", {"localhost", "localhost.localdomain"}},
      {"under_score", {"localhost"}},
      {"-dash", {"localhost"}},
      {"dash-", {"localhost"}},
      {"a..b", {"localhost"}},
      {"10.0.0.7", {"localhost"}},
      {"bad name", {"localhost"}},
      {std::string(64, 'x'), {"localhost"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const CertificateNames names = SelfSignedNames(c.host);
    EXPECT_THAT(names.dns, ElementsAreArray(c.dns));
    EXPECT_THAT(names.ips, ElementsAre("127.0.0.1", "::1"));
  }
}

TEST(MakeSelfSigned, AnEcdsaServerCertificateForTheNamesOnly) {
  const CertificateNames names = SelfSignedNames("box");
  auto pair = MakeSelfSigned(names);
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_THAT(pair->key, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_THAT(pair->cert, StartsWith("-----BEGIN CERTIFICATE-----\n"));
  auto identity = TlsIdentity::FromPem(pair->cert, pair->key, "cert", "key");
  ASSERT_TRUE(identity) << identity.error().message;
  X509* cert = identity->leaf();

  // P-256, and signed by its own key.
  char group[64] = {};
  size_t group_size = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(identity->key(), group, sizeof group, &group_size), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_verify(cert, identity->key()), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);

  // An end entity for server authentication.
  EXPECT_EQ(X509_check_ca(cert), 0);
  EXPECT_NE(X509_get_extension_flags(cert) & EXFLAG_BCONS, 0u);
  EXPECT_NE(X509_get_extended_key_usage(cert) & XKU_SSL_SERVER, 0u);
  EXPECT_TRUE(identity->Intermediates().empty());

  // Valid from about now for about ten years.
  EXPECT_LE(DaysFromNow(X509_get0_notBefore(cert)), 0);
  EXPECT_GE(DaysFromNow(X509_get0_notAfter(cert)), 3649);
  EXPECT_LE(DaysFromNow(X509_get0_notAfter(cert)), 3651);
  EXPECT_FALSE(identity->Expired());

  const struct {
    std::string name;
    bool ip;
    bool valid;
  } checks[] = {
      {"localhost", false, true},    {"box", false, true},       {"box.local", false, true},
      {"127.0.0.1", true, true},     {"::1", true, true},        {"other.example", false, false},
      {"box.example", false, false}, {"127.0.0.2", true, false}, {"::2", true, false},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.name);
    const int matched = c.ip ? X509_check_ip_asc(cert, c.name.c_str(), 0)
                             : X509_check_host(cert, c.name.data(), c.name.size(), 0, nullptr);
    EXPECT_EQ(matched == 1, c.valid);
  }

  // Trusted as itself, it verifies for a server name it carries.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, cert);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, cert, nullptr);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), "box.local", 0);
  EXPECT_EQ(X509_verify_cert(ctx), 1)
      << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
}

TEST(MakeSelfSigned, EveryPairIsNew) {
  auto a = MakeSelfSigned(SelfSignedNames("box"));
  auto b = MakeSelfSigned(SelfSignedNames("box"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key, b->key);
  X509Ptr ca = ParseCert(a->cert);
  X509Ptr cb = ParseCert(b->cert);
  ASSERT_TRUE(ca && cb);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(ca.get()), X509_get0_serialNumber(cb.get())),
            0);
  EXPECT_NE(CertificateFingerprint(ca.get()), CertificateFingerprint(cb.get()));
}

TEST(TlsIdentity, FingerprintIsTheSha256OfTheLeafDer) {
  testing::TempDir dir;
  auto pki = testing::MakeTestPki(dir.path().string());
  ASSERT_TRUE(pki) << pki.error().message;
  const std::string chain = dir.File("chain.pem");
  WriteBytes(chain, ReadBytes(pki->server_cert) + ReadBytes(pki->ca_cert));
  auto identity = TlsIdentity::Load(chain, pki->server_key);
  ASSERT_TRUE(identity) << identity.error().message;
  ASSERT_EQ(identity->Intermediates().size(), 1u);

  X509Ptr leaf = ParseCert(ReadBytes(pki->server_cert));
  ASSERT_TRUE(leaf);
  unsigned char* der = nullptr;
  const int der_size = i2d_X509(leaf.get(), &der);
  ASSERT_GT(der_size, 0);
  unsigned char digest[32];
  unsigned int digest_size = 0;
  EVP_Digest(der, static_cast<size_t>(der_size), digest, &digest_size, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  std::string want;
  for (unsigned int i = 0; i < digest_size; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%s%02X", i == 0 ? "" : ":", digest[i]);
    want += pair;
  }
  EXPECT_EQ(identity->Fingerprint(), want);
  EXPECT_TRUE(std::regex_match(want, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << want;
}

TEST(TlsIdentity, UnusableFilesAreNamedInTheError) {
  testing::TempDir dir;
  auto pki = testing::MakeTestPki(dir.path().string());
  ASSERT_TRUE(pki) << pki.error().message;
  testing::TempDir other_dir;
  auto other = testing::MakeTestPki(other_dir.path().string());
  ASSERT_TRUE(other) << other.error().message;

  const std::string missing = dir.File("missing.pem");
  const std::string empty = dir.File("empty.pem");
  WriteBytes(empty, "");
  const std::string broken = dir.File("broken.pem");
  WriteBytes(broken, "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n");
  const std::string broken_key = dir.File("broken.key");
  WriteBytes(broken_key, "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n");
  const std::string encrypted = dir.File("encrypted.key");
  {
    BIO* in = BIO_new_file(pki->server_key.c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    BIO* out = BIO_new_file(encrypted.c_str(), "w");
    char pass[] = "passphrase";
    PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, pass);
    BIO_free(out);
    EVP_PKEY_free(key);
  }

  const struct {
    std::string cert;
    std::string key;
    std::string message;  // the start of the error
  } cases[] = {
      {missing, pki->server_key, "certificate: open " + missing + ": no such file or directory"},
      {pki->server_cert, missing, "private key: open " + missing + ": no such file or directory"},
      {empty, pki->server_key, "certificate " + empty + ": no PEM certificate found"},
      {pki->server_key, pki->server_key,
       "certificate " + pki->server_key + ": no PEM certificate found"},
      {broken, pki->server_key, "certificate " + broken + ": not a valid PEM certificate: "},
      {pki->server_cert, empty, "private key " + empty + ": no PEM private key found"},
      {pki->server_cert, pki->server_cert,
       "private key " + pki->server_cert + ": no PEM private key found"},
      {pki->server_cert, broken_key,
       "private key " + broken_key + ": not a valid PEM private key: "},
      {pki->server_cert, encrypted,
       "private key " + encrypted + ": encrypted with a passphrase; give an unencrypted key"},
      {pki->server_cert, other->server_key,
       "private key " + other->server_key + " does not match certificate " + pki->server_cert},
      {dir.path().string(), pki->server_key, "certificate: read " + dir.path().string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert + " / " + c.key);
    auto identity = TlsIdentity::Load(c.cert, c.key);
    ASSERT_FALSE(identity);
    EXPECT_THAT(identity.error().message, StartsWith(c.message));
  }
}

TEST(KeepSelfSigned, MadeOnceThenKept) {
  testing::TempDir dir;
  const std::string cert = dir.File("tls-cert.pem");
  const std::string key = dir.File("tls-key.pem");
  auto first = KeepSelfSigned(cert, key, SelfSignedNames("box"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->made_because, "no certificate yet");
  EXPECT_EQ(FileMode(cert), 0600u);
  EXPECT_EQ(FileMode(key), 0600u);
  const std::string cert_bytes = ReadBytes(cert);
  const std::string key_bytes = ReadBytes(key);

  for (int again = 0; again < 2; ++again) {
    auto kept = KeepSelfSigned(cert, key, SelfSignedNames("another-name"));
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->made_because, "");
    EXPECT_EQ(kept->identity.Fingerprint(), first->identity.Fingerprint());
    EXPECT_EQ(ReadBytes(cert), cert_bytes);
    EXPECT_EQ(ReadBytes(key), key_bytes);
  }
  // Nothing else is left in the directory: no temporary files.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2);
}

TEST(KeepSelfSigned, AnUnusablePairIsReplacedWhole) {
  auto stale = MakeSelfSigned(SelfSignedNames("box"), std::chrono::hours(-2));
  ASSERT_TRUE(stale) << stale.error().message;
  auto unrelated = MakeSelfSigned(SelfSignedNames("box"));
  ASSERT_TRUE(unrelated) << unrelated.error().message;

  const struct {
    const char* what;
    std::function<void(const std::string& cert, const std::string& key)> damage;
    std::string because;
  } cases[] = {
      {"certificate removed", [](const auto& cert, const auto&) { fs::remove(cert); },
       "certificate: open "},
      {"key removed", [](const auto&, const auto& key) { fs::remove(key); }, "private key: open "},
      {"certificate garbled", [](const auto& cert, const auto&) { WriteBytes(cert, "junk\n"); },
       "certificate "},
      {"key of another certificate",
       [&](const auto&, const auto& key) { WriteBytes(key, unrelated->key); }, "private key "},
      {"expired",
       [&](const auto& cert, const auto& key) {
         WriteBytes(cert, stale->cert);
         WriteBytes(key, stale->key);
       },
       "certificate "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string cert = dir.File("tls-cert.pem");
    const std::string key = dir.File("tls-key.pem");
    auto first = KeepSelfSigned(cert, key, SelfSignedNames("box"));
    ASSERT_TRUE(first) << first.error().message;
    c.damage(cert, key);

    auto made = KeepSelfSigned(cert, key, SelfSignedNames("box"));
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_THAT(made->made_because, StartsWith(c.because));
    EXPECT_NE(made->identity.Fingerprint(), first->identity.Fingerprint());
    EXPECT_FALSE(made->identity.Expired());
    EXPECT_EQ(FileMode(cert), 0600u);
    EXPECT_EQ(FileMode(key), 0600u);
    // What is on disk now is the new pair, and it belongs together.
    auto reloaded = TlsIdentity::Load(cert, key);
    ASSERT_TRUE(reloaded) << reloaded.error().message;
    EXPECT_EQ(reloaded->Fingerprint(), made->identity.Fingerprint());
  }
}

TEST(KeepSelfSigned, ADirectoryItCannotWriteIsAnError) {
  testing::TempDir dir;
  const fs::path missing = dir.path() / "not-there";
  auto kept = KeepSelfSigned((missing / "tls-cert.pem").string(),
                             (missing / "tls-key.pem").string(), SelfSignedNames("box"));
  ASSERT_FALSE(kept);
  EXPECT_THAT(kept.error().message, HasSubstr(missing.string()));
}

CommandLine WithTls(bool tls, std::string cert, std::string key) {
  CommandLine cmd;
  cmd.tls = tls;
  cmd.tls_cert = std::move(cert);
  cmd.tls_key = std::move(key);
  return cmd;
}

TEST(TlsChoiceFrom, CertificateAndKeyComeTogetherAndOnlyWithTls) {
  const struct {
    CommandLine cmd;
    bool enabled;
    std::string error;
  } cases[] = {
      {WithTls(false, "", ""), false, ""},
      {WithTls(true, "", ""), true, ""},
      {WithTls(true, "c.pem", "k.pem"), true, ""},
      {WithTls(true, "c.pem", ""), false,
       "-tls-cert needs -tls-key (the certificate's private key)"},
      {WithTls(true, "", "k.pem"), false, "-tls-key needs -tls-cert (the key's certificate)"},
      {WithTls(false, "c.pem", "k.pem"), false, "-tls-cert needs -tls"},
      {WithTls(false, "", "k.pem"), false, "-tls-key needs -tls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cmd.tls) + " " + c.cmd.tls_cert + " " + c.cmd.tls_key);
    auto choice = TlsChoiceFrom(c.cmd);
    if (!c.error.empty()) {
      ASSERT_FALSE(choice);
      EXPECT_EQ(choice.error().message, c.error);
      EXPECT_EQ(choice.error().kind, ErrorKind::kInvalidInput);
      continue;
    }
    ASSERT_TRUE(choice) << choice.error().message;
    EXPECT_EQ(choice->enabled, c.enabled);
    EXPECT_EQ(choice->cert_file, c.cmd.tls_cert);
    EXPECT_EQ(choice->key_file, c.cmd.tls_key);
  }
}

TEST(MakeServerContext, PresentsTheIdentityFromTls12) {
  auto pair = MakeSelfSigned(SelfSignedNames("box"));
  ASSERT_TRUE(pair) << pair.error().message;
  auto identity = TlsIdentity::FromPem(pair->cert, pair->key, "cert", "key");
  ASSERT_TRUE(identity) << identity.error().message;
  auto context = MakeServerContext(*identity);
  ASSERT_TRUE(context) << context.error().message;
  SSL_CTX* native = (*context)->native_handle();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(native), TLS1_2_VERSION);
  EXPECT_NE(SSL_CTX_get_options(native) & SSL_OP_NO_RENEGOTIATION, 0u);
  EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(native), identity->leaf()), 0);
}

TEST(ParseListenAddress, LiteralsOnly) {
  const struct {
    std::string text;
    bool ok;
    std::string address;  // as written back; empty for every interface
  } cases[] = {
      {"", true, ""},
      {"127.0.0.3", true, "127.0.0.3"},
      {"0.0.0.0", true, "0.0.0.0"},
      {"::1", true, "::1"},
      {"::", true, "::"},
      {"localhost", false, ""},
      {"300.1.1.1", false, ""},
      {"127.0.0.1:8000", false, ""},
      {"[::1]", false, ""},
      {" 127.0.0.1", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseListenAddress(c.text);
    ASSERT_EQ(static_cast<bool>(parsed), c.ok);
    if (!parsed) {
      EXPECT_EQ(parsed.error().message,
                "invalid -listen address \"" + c.text +
                    "\": not an IPv4 or IPv6 address (such as 192.168.88.2 or ::1)");
      continue;
    }
    EXPECT_EQ(parsed->has_value(), !c.address.empty());
    if (parsed->has_value()) {
      EXPECT_EQ((*parsed)->to_string(), c.address);
    }
  }
}

TEST(ServerUrl, LocalhostForEveryInterfaceElseTheAddress) {
  const struct {
    bool tls;
    std::string address;
    std::string url;
  } cases[] = {
      {false, "", "http://localhost:8000"},
      {true, "", "https://localhost:8000"},
      {true, "0.0.0.0", "https://localhost:8000"},
      {true, "::", "https://localhost:8000"},
      {false, "127.0.0.3", "http://127.0.0.3:8000"},
      {true, "192.168.88.2", "https://192.168.88.2:8000"},
      {true, "::1", "https://[::1]:8000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto address = ParseListenAddress(c.address);
    ASSERT_TRUE(address) << address.error().message;
    EXPECT_EQ(ServerUrl(c.tls, *address, 8000), c.url);
  }
  // A zone is written as "%25" and the interface's name or number, whichever
  // this system knows it by.
  auto zoned = ParseListenAddress("fe80::1%1");
  ASSERT_TRUE(zoned) << zoned.error().message;
  const std::string url = ServerUrl(true, *zoned, 8000);
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(https://\[fe80::1%25[0-9A-Za-z]+\]:8000)")))
      << url;
}

}  // namespace
}  // namespace corvane::app
