// Trusting a router's API-over-TLS certificate, against the real executable
// and a simulator that serves a self-signed certificate: the first connect
// shows the certificate without logging in, a confirmed one is pinned for the
// router's address and trusted from then on (saved profiles and restarts
// included), a changed one is refused until confirmed again, a certificate
// that a trusted root vouches for needs no pin, and a seller cannot pin.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvane_process.h"
#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/self_signed.h"
#include "routersim/simulator.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace corvane::itest {
namespace {

using ::testing::HasSubstr;

// The end of a PEM certificate's validity as the API writes it (UTC), read
// here with OpenSSL rather than by the code under test.
std::string NotAfter(const std::string& pem) {
  // The PEM is read from a memory BIO that is freed straight after parsing; PEM_read_bio_X509
  // hands back its own certificate object, which is freed separately below.
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  // An unreadable PEM gives an empty string, so the expected 409 body then carries an empty
  // tls_not_after and the comparison fails visibly instead of crashing.
  if (cert == nullptr) return {};
  std::tm tm{};
  // ASN1_TIME_to_tm returns 1 on success; the certificate is freed before the result is checked,
  // so neither path keeps it.
  const bool read = ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) == 1;
  X509_free(cert);
  if (!read) return {};
  char text[32];
  // The 32-byte buffer holds the 20-character YYYY-MM-DDTHH:MM:SSZ form and its terminator.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The members of a 409 that names the certificate presented.
std::string CertificateMembers(const std::string& pem) {
  return R"("tls_fingerprint":")" + routersim::PemFingerprint(pem) +
         R"(","tls_subject":"CN=127.0.0.1","tls_not_after":")" + NotAfter(pem) + R"("})";
}

// Searches every command the simulator received for one whose first word is /login, to prove the
// router password never went out; empty commands are skipped before front() is read.
bool SawLogin(const routersim::Simulator& sim) {
  for (const auto& command : sim.AllCommands()) {
    if (!command.empty() && command.front() == "/login") return true;
  }
  return false;
}

// SetUp is empty, so each test calls StartAll or StartSelfSigned itself with the options it needs.
class RouterTlsTest : public RouterApiTest {
 protected:
  // Each test starts the simulator the way it needs.
  void SetUp() override {}

  // The run options pass through unchanged, so a test can add flags such as -trust-local=false.
  void StartSelfSigned(const RunOptions& run = {}) {
    StartAll(run, [](routersim::Options& o) { o.tls_self_signed = true; });
  }

  // `extra` is spliced in before the closing brace and must begin with a comma:
  // TlsBody(Confirming("SHA256:x")) ends in "tls":true,"tls_fingerprint":"SHA256:x"}.
  std::string TlsBody(const std::string& extra = {}) const {
    return R"({"host":"127.0.0.1","port":)" + std::to_string(sim_->port()) +
           R"(,"username":"admin","password":")" + kRouterPassword + R"(","tls":true)" + extra +
           "}";
  }
  static std::string Confirming(const std::string& fingerprint) {
    return R"(,"tls_fingerprint":")" + fingerprint + "\"";
  }

  // Computed from the simulator's current certificate, so a call after RenewCertificate gives the
  // new fingerprint.
  std::string Fingerprint() const { return routersim::PemFingerprint(sim_->CertificatePem()); }

  // The audit rows of an action, "detail" each, newest first.
  std::vector<std::string> AuditDetails(const std::string& action) {
    const Response r = Call("GET", "/api/audit?action=" + action);
    EXPECT_EQ(r.status, 200) << r.body;
    // Compiled once across calls; each match captures a detail up to its next quote character.
    static const std::regex kDetail(R"re("detail":"([^"]*)")re");
    std::vector<std::string> details;
    for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), kDetail);
         it != std::sregex_iterator(); ++it) {
      details.push_back((*it)[1].str());
    }
    return details;
  }

  // Host and port together, the form in which pins are named in messages and audit details.
  std::string Address() const { return "127.0.0.1:" + std::to_string(sim_->port()); }
};

TEST_F(RouterTlsTest, FirstConnectShowsTheCertificateAndAConfirmedOneIsPinned) {
  StartSelfSigned();
  const std::string pem = sim_->CertificatePem();
  const std::string fingerprint = Fingerprint();

  // With no fingerprint supplied, the connect stops at the certificate and answers 409 with its
  // fingerprint, subject and expiry.
  Response first = Call("POST", "/api/auth/connect", TlsBody());
  EXPECT_EQ(first.status, 409);
  EXPECT_EQ(first.Header("Content-Type"), "application/json");
  EXPECT_EQ(first.body,
            R"({"message":"the router's TLS certificate is not trusted (self-signed certificate): )"
            "confirm that its fingerprint " +
                fingerprint + " is the router's own to pin it for " + Address() + "\"," +
                CertificateMembers(pem));
  // The 409 must come before any login, and the session stays disconnected.
  EXPECT_FALSE(SawLogin(*sim_)) << "the password went out before the certificate was accepted";
  EXPECT_EQ(Call("GET", "/api/auth/status").body,
            "{\"connected\":false,\"host\":\"\",\"site_id\":null,\"site_name\":\"\"}\n");
  // Showing the certificate records no pin.
  EXPECT_TRUE(AuditDetails("router-certificate-pin").empty());

  // The same body plus the shown fingerprint pins it and logs in.
  Response pinned = Call("POST", "/api/auth/connect", TlsBody(Confirming(fingerprint)));
  EXPECT_EQ(pinned.status, 200) << pinned.body;
  EXPECT_EQ(pinned.body,
            "{\"connected\":true,\"host\":\"127.0.0.1\",\"site_id\":null,\"site_name\":\"\"}\n");
  EXPECT_TRUE(SawLogin(*sim_));
  // One pin row whose detail is the address, a space, then the fingerprint.
  EXPECT_EQ(AuditDetails("router-certificate-pin"),
            std::vector<std::string>{Address() + " " + fingerprint});
  WaitForExpiryInstall();

  // From now on the pinned certificate is trusted without being confirmed.
  ASSERT_EQ(Call("POST", "/api/auth/disconnect").status, 204);
  // No fingerprint is sent now; the stored pin for this address is what lets the connect through.
  Response later = Call("POST", "/api/auth/connect", TlsBody());
  EXPECT_EQ(later.status, 200) << later.body;
  EXPECT_EQ(Call("GET", "/api/interfaces").status, 200);
  // Confirming the pinned certificate again records nothing new.
  EXPECT_EQ(Call("POST", "/api/auth/connect", TlsBody(Confirming(fingerprint))).status, 200);
  // Still exactly one pin row, and a re-confirmation of the same fingerprint is not logged as a
  // repin either.
  EXPECT_EQ(AuditDetails("router-certificate-pin").size(), 1u);
  EXPECT_TRUE(AuditDetails("router-certificate-repin").empty());
}

TEST_F(RouterTlsTest, MalformedOrMisplacedFingerprintsAreRefusedUnsent) {
  StartSelfSigned();
  const std::string fingerprint = Fingerprint();
  // Without "tls":true, for the last case: a fingerprint on a plain connection.
  const std::string plain = R"({"host":"127.0.0.1","port":)" + std::to_string(sim_->port()) +
                            R"(,"username":"admin","password":"x")";
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {TlsBody(Confirming("SHA256:abc")),
       "invalid tls_fingerprint: want SHA256: and 43 Base64 characters"},
      {TlsBody(Confirming("sha256:" + fingerprint.substr(7))),
       "invalid tls_fingerprint: want SHA256: and 43 Base64 characters"},
      {TlsBody(Confirming(fingerprint + "=")),
       "invalid tls_fingerprint: want SHA256: and 43 Base64 characters"},
      {TlsBody(R"(,"tls_fingerprint":7)"), "invalid request body"},
      {plain + Confirming(fingerprint) + "}", "tls_fingerprint is for TLS connections only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Response r = Call("POST", "/api/auth/connect", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"message":")" + c.message + "\"}");
  }
  // Each refusal happens before the router is contacted: no command was sent and no connection
  // stays open.
  EXPECT_TRUE(sim_->AllCommands().empty());
  EXPECT_EQ(sim_->ActiveConnections(), 0);
}

TEST_F(RouterTlsTest, ChangedCertificateIsRefusedUntilConfirmedAgain) {
  StartSelfSigned();
  const std::string old_fingerprint = Fingerprint();
  ASSERT_EQ(Call("POST", "/api/auth/connect", TlsBody(Confirming(old_fingerprint))).status, 200);
  WaitForExpiryInstall();
  ASSERT_EQ(Call("POST", "/api/auth/disconnect").status, 204);

  // The simulator now serves a different self-signed certificate at the same address; the check
  // that the fingerprints differ keeps the test meaningful.
  ASSERT_TRUE(sim_->RenewCertificate());
  const std::string pem = sim_->CertificatePem();
  const std::string new_fingerprint = Fingerprint();
  ASSERT_NE(new_fingerprint, old_fingerprint);
  sim_->ClearCommands();

  // A plain connect now names both fingerprints and refuses.
  Response changed = Call("POST", "/api/auth/connect", TlsBody());
  EXPECT_EQ(changed.status, 409);
  EXPECT_EQ(changed.body, R"({"message":"the router's TLS certificate changed: it presents )" +
                              new_fingerprint + ", but " + old_fingerprint + " is pinned for " +
                              Address() +
                              "; confirm the new one only if the router's certificate was "
                              "replaced on purpose\"," +
                              CertificateMembers(pem));
  // Confirming the old certificate does not bring it back.
  Response stale = Call("POST", "/api/auth/connect", TlsBody(Confirming(old_fingerprint)));
  // The old fingerprint is refused with a different message, saying what the router presents
  // instead.
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body,
            R"({"message":"the router's TLS certificate is not the one confirmed: it presents )" +
                new_fingerprint + ", not " + old_fingerprint + "\"," + CertificateMembers(pem));
  EXPECT_FALSE(SawLogin(*sim_));

  // Confirming the new fingerprint replaces the pin, audited as a repin naming both.
  Response confirmed = Call("POST", "/api/auth/connect", TlsBody(Confirming(new_fingerprint)));
  EXPECT_EQ(confirmed.status, 200) << confirmed.body;
  EXPECT_EQ(AuditDetails("router-certificate-repin"),
            std::vector<std::string>{Address() + " " + new_fingerprint + ", replacing " +
                                     old_fingerprint});
  // After the repin the new certificate is trusted with no confirmation.
  EXPECT_EQ(Call("POST", "/api/auth/connect", TlsBody()).status, 200);
}

TEST_F(RouterTlsTest, SavedProfileSharesThePinAndKeepsItAcrossARestart) {
  StartSelfSigned();
  const std::string fingerprint = Fingerprint();
  const std::string port = std::to_string(sim_->port());
  Response created =
      Call("POST", "/api/router-profiles",
           R"({"name":"Shop","host":"127.0.0.1","port":)" + port +
               R"(,"username":"admin","password":")" + kRouterPassword + R"(","tls":true})");
  ASSERT_EQ(created.status, 201) << created.body;
  // The shared prefix of the profile record; only the tls_pinned value appended after it changes.
  const std::string record = R"({"id":1,"name":"Shop","host":"127.0.0.1","port":)" + port +
                             R"(,"username":"admin","tls":true,"tls_pinned":)";
  EXPECT_EQ(created.body, record + "false}\n");
  EXPECT_EQ(Call("GET", "/api/router-profiles").body, "[" + record + "false}]\n");

  // Connecting by profile meets the same certificate question as a typed connect.
  Response asked = Call("POST", "/api/auth/connect", R"({"profile_id":1})");
  EXPECT_EQ(asked.status, 409);
  EXPECT_THAT(asked.body, HasSubstr(R"("tls_fingerprint":")" + fingerprint + "\""));
  EXPECT_FALSE(SawLogin(*sim_));
  Response pinned = Call("POST", "/api/auth/connect",
                         R"({"profile_id":1,"tls_fingerprint":")" + fingerprint + "\"}");
  EXPECT_EQ(pinned.status, 200) << pinned.body;
  // The pin made through the profile shows as tls_pinned true on it.
  EXPECT_EQ(Call("GET", "/api/router-profiles").body, "[" + record + "true}]\n");
  // A typed connect to the same address trusts the same pin.
  EXPECT_EQ(Call("POST", "/api/auth/connect", TlsBody()).status, 200);
  WaitForExpiryInstall();

  // The executable is stopped and started again on the same sandbox, so the pin seen afterwards
  // must come from what it saved.
  server_.reset();
  auto restarted = Server::Start(sandbox_);
  ASSERT_TRUE(restarted) << restarted.error().message;
  server_ = std::move(*restarted);
  EXPECT_EQ(Call("GET", "/api/router-profiles").body, "[" + record + "true}]\n");
  Response again = Call("POST", "/api/auth/connect", R"({"profile_id":1})");
  EXPECT_EQ(again.status, 200) << again.body;
  // The connect after the restart added no second pin row.
  EXPECT_EQ(AuditDetails("router-certificate-pin"),
            std::vector<std::string>{Address() + " " + fingerprint});
}

// A certificate from a root the system trusts passes as before: no question,
// no pin.
TEST_F(RouterTlsTest, VerifiedCertificateNeedsNoPin) {
  // A throwaway CA and a server certificate it signed; SSL_CERT_FILE makes the executable's
  // OpenSSL trust that CA.
  testing::TempDir pki_dir("corvane-itest-pki");
  auto pki = testing::MakeTestPki(pki_dir.path().string());
  ASSERT_TRUE(pki) << pki.error().message;
  RunOptions run;
  run.env["SSL_CERT_FILE"] = pki->ca_cert;
  // The simulator serves the CA-signed certificate and key instead of a self-signed one.
  StartAll(run, [&](routersim::Options& o) {
    o.cert_file = pki->server_cert;
    o.key_file = pki->server_key;
  });
  Response created =
      Call("POST", "/api/router-profiles",
           R"({"name":"Shop","host":"127.0.0.1","port":)" + std::to_string(sim_->port()) +
               R"(,"username":"admin","password":")" + kRouterPassword + R"(","tls":true})");
  ASSERT_EQ(created.status, 201) << created.body;

  // Both a typed connect and a connect by profile succeed without a 409.
  Response typed = Call("POST", "/api/auth/connect", TlsBody());
  EXPECT_EQ(typed.status, 200) << typed.body;
  Response by_profile = Call("POST", "/api/auth/connect", R"({"profile_id":1})");
  EXPECT_EQ(by_profile.status, 200) << by_profile.body;
  // Even a confirmation leaves nothing to pin.
  const std::string fingerprint = routersim::PemFingerprint(sim_->CertificatePem());
  EXPECT_EQ(Call("POST", "/api/auth/connect", TlsBody(Confirming(fingerprint))).status, 200);
  // A certificate that verifies leaves no pin row, and the profile stays unpinned.
  EXPECT_TRUE(AuditDetails("router-certificate-pin").empty());
  EXPECT_THAT(Call("GET", "/api/router-profiles").body, HasSubstr(R"("tls_pinned":false)"));
  WaitForExpiryInstall();
}

// A router whose API-SSL service has no certificate fails the handshake: the
// answer says what to do about it, and there is nothing to pin.
TEST_F(RouterTlsTest, RouterWithoutCertificateIsToldApart) {
  // The simulator offers TLS with no certificate, so the handshake itself fails.
  StartAll({}, [](routersim::Options& o) { o.tls_without_certificate = true; });
  Response r = Call("POST", "/api/auth/connect", TlsBody());
  // A 502 with an explanation, rather than a 409, because there is no certificate to confirm.
  EXPECT_EQ(r.status, 502);
  EXPECT_THAT(r.body, HasSubstr(R"({"message":"connection failed: could not connect to router )"
                                R"(os: tls handshake: )"));
  EXPECT_THAT(r.body, HasSubstr(": the router's API-SSL service has no certificate: create one and "
                                "assign it (see the README)\"}"));
  // No fingerprint is offered, and the password never went out.
  EXPECT_EQ(r.body.find("tls_fingerprint"), std::string::npos);
  EXPECT_FALSE(SawLogin(*sim_));
}

// Sellers connect by saved profile: they see the certificate question, but
// only an admin may answer it.
TEST_F(RouterTlsTest, SellerMeetsTheQuestionButCannotPin) {
  AddAdminAndSeller();
  // -trust-local=false, so each call carries a signed-in operator's headers.
  StartSelfSigned(RunOptions().Args({"-trust-local=false"}));
  const Headers admin = SignIn(kAdminName, kAdminPassword);
  const Headers seller = SignIn(kSellerName, kSellerPassword);
  auto call = [&](const Headers& who, const std::string& body) {
    return CallAs(who, "POST", "/api/auth/connect", body);
  };
  // The admin creates the profile the seller then connects by.
  auto created = Exchange(
      server_->port(),
      Request("POST", "/api/router-profiles", admin,
              R"({"name":"Shop","host":"127.0.0.1","port":)" + std::to_string(sim_->port()) +
                  R"(,"username":"admin","password":")" + kRouterPassword + R"(","tls":true})"));
  ASSERT_TRUE(created && created->status == 201);
  const std::string fingerprint = Fingerprint();
  const std::string confirming = R"({"profile_id":1,"tls_fingerprint":")" + fingerprint + "\"}";

  // The seller is shown the same certificate question.
  Response asked = call(seller, R"({"profile_id":1})");
  EXPECT_EQ(asked.status, 409);
  EXPECT_THAT(asked.body, HasSubstr(R"("tls_fingerprint":")" + fingerprint + "\""));
  // A seller's confirmation is refused with 403 before any login.
  Response refused = call(seller, confirming);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"message":"forbidden"})");
  EXPECT_FALSE(SawLogin(*sim_));

  // Once an admin confirmed it, the seller's connect goes through.
  EXPECT_EQ(call(admin, confirming).status, 200);
  // Once the admin has pinned the certificate, the seller's plain profile connect succeeds.
  Response after = call(seller, R"({"profile_id":1})");
  EXPECT_EQ(after.status, 200) << after.body;
  auto audit =
      Exchange(server_->port(), Request("GET", "/api/audit?action=router-certificate-pin", admin));
  ASSERT_TRUE(audit);
  // The pin row records the admin's operator name root, the caller's address and the pinned
  // address with its fingerprint.
  EXPECT_THAT(audit->body, HasSubstr(R"("operator":"root","address":"127.0.0.1",)"
                                     R"("action":"router-certificate-pin","detail":")" +
                                     Address() + " " + fingerprint + "\""));
  WaitForExpiryInstall();
}

}  // namespace
}  // namespace corvane::itest
