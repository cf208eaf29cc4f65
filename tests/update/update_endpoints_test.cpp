// The update endpoints on the wire, and real installs: a test build of corvane
// whose update server is a loopback HTTPS server (its CA trusted through
// SSL_CERT_FILE) runs from a copy of its executable in a throwaway folder, and
// the install swaps that copy.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "integration/corvane_process.h"
#include "integration/http_client.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/test_pki.h"
#include "update/install.h"
#include "update/manifest.h"

namespace corvane::update {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ReadBytes;
using corvane::testing::WriteBytes;
using itest::Exchange;
using itest::Request;
using itest::Response;
using testing::HttpsReply;
using testing::HttpsServer;
using namespace std::chrono_literals;

// The manifest's path on the update server; its detached signature is served at the same path plus
// .sig.
constexpr const char* kManifest = "/json-h/tamberly-update.json";

// Gives the SHA-256 as lower-case hex, high nibble first, the form the manifest's sha256 entries
// are written in here.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kDigits[md[i] >> 4];
    out += kDigits[md[i] & 0xf];
  }
  return out;
}

// Counts logged requests that start with prefix, for example every asset fetch under GET /releases
// or every HEAD probe.
int CountStarting(const std::vector<std::string>& requests, const std::string& prefix) {
  int n = 0;
  for (const auto& r : requests) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// A release key made by scripts/sign-release in a folder of its own, and
// manifests signed with it the way a release is: the tool writes
// <manifest>.sig beside the manifest file.
class ReleaseSigner {
 public:
  // Creating the folder first lets keygen write release.key there; the tool prints the public key,
  // and its one trailing newline is cut so that 64 hex characters remain.
  explicit ReleaseSigner(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    public_key_ = Run({"keygen", Key()});
    if (!public_key_.empty() && public_key_.back() == '\n') public_key_.pop_back();
    EXPECT_EQ(public_key_.size(), 64u) << public_key_;
  }

  const std::string& public_key() const { return public_key_; }

  // The contents of the .sig file that the tool writes for `manifest`.
  std::string Sign(const std::string& manifest) {
    // Every call writes to the same file; removing the old .sig first means a failed sign run
    // cannot hand back the previous manifest's signature.
    const fs::path file = dir_ / "tamberly-update.json";
    WriteBytes(file, manifest);
    fs::remove(file.string() + ".sig");
    Run({"sign", Key(), file.string()});
    return ReadBytes(file.string() + ".sig");
  }

 private:
  std::string Key() const { return (dir_ / "release.key").string(); }

  // Runs the release tool with a 60-second limit and returns its stdout, or an empty string when
  // it could not start, which the 64-character check in the constructor then reports.
  static std::string Run(const std::vector<std::string>& args) {
    ::corvane::testing::ProcessOptions options;
    options.args = args;
    auto tool = ::corvane::testing::Process::Start(CORVANE_SIGN_RELEASE, options);
    EXPECT_TRUE(tool) << tool.error().message;
    if (!tool) return {};
    EXPECT_EQ(tool->Wait(60s), 0) << tool->Stderr();
    return tool->Stdout();
  }

  fs::path dir_;
  std::string public_key_;
};

// The test build of corvane, started from `exe` and waited for until it serves.
class Program {
 public:
  static Result<std::unique_ptr<Program>> Start(const itest::Sandbox& sandbox,
                                                const std::string& exe,
                                                const itest::RunOptions& run) {
    // Starts the executable in the sandbox, waits up to kStartLimit for the start line on stderr,
    // and sends later calls to the port that line names.
    auto process = ::corvane::testing::Process::Start(exe, sandbox.Options(run));
    if (!process) return process.error();
    // Compiled once and reused; group 1 captures the port the program reports it listens on.
    static const std::regex kStartLine(R"(Server starting on http://localhost:(\d+)\n)");
    std::smatch match;
    if (!process->WaitForStderr(
            [&](const std::string& err) { return std::regex_search(err, match, kStartLine); },
            itest::kStartLimit)) {
      return Error{"no start line; stderr: " + process->Stderr()};
    }
    const int port = std::stoi(match[1].str());
    return std::unique_ptr<Program>(new Program(std::move(*process), port));
  }

  // A failed exchange is recorded as a test failure and yields a default Response, so the caller's
  // own checks fail instead of reading an error.
  Response Call(const Request& request) {
    auto res = Exchange(port_, request);
    EXPECT_TRUE(res) << request.method << " " << request.target << ": " << res.error().message;
    return res ? *res : Response{};
  }
  ::corvane::testing::Process& process() { return process_; }

 private:
  Program(::corvane::testing::Process process, int port)
      : process_(std::move(process)), port_(port) {}
  ::corvane::testing::Process process_;
  int port_;
};

// Each test gets its own throwaway CA, an HTTPS server for the manifest and assets, and a sandbox;
// each test starts the program itself, with options from Run or RunSigned.
class Update : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pki = ::corvane::testing::MakeTestPki(pki_dir_.path().string());
    ASSERT_TRUE(pki) << pki.error().message;
    ca_file_ = pki->ca_cert;
    auto server = HttpsServer::Start(pki->server_cert, pki->server_key);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
  }

  // The variables go into the started program's environment, not this process: the origin is what
  // the test build's UpdateOrigin returns, and SSL_CERT_FILE makes it trust the throwaway CA.
  itest::RunOptions Run(std::vector<std::string> args = {}) const {
    itest::RunOptions run;
    run.args = std::move(args);
    run.env["CORVANE_TEST_UPDATE_ORIGIN"] = server_->origin();
    run.env["SSL_CERT_FILE"] = ca_file_;
    return run;
  }
  // The same for a build whose release key is `key`.
  itest::RunOptions RunSigned(const std::string& key, std::vector<std::string> args = {}) const {
    // Setting the key makes the test build require manifests signed by it, as a build with a
    // release key does.
    itest::RunOptions run = Run(std::move(args));
    run.env["CORVANE_TEST_UPDATE_PUBLIC_KEY"] = key;
    return run;
  }

  std::unique_ptr<Program> StartProgram(const std::string& exe, const itest::RunOptions& run) {
    auto program = Program::Start(sandbox_, exe, run);
    EXPECT_TRUE(program) << program.error().message;
    return program ? std::move(*program) : nullptr;
  }

  // The release folder on this server; AssetUrl is this plus the platform's asset name, the exact
  // address the check reports and the install is given.
  std::string Base() const { return server_->origin() + "/releases/v1.2.0"; }
  std::string AssetPath() const { return "/releases/v1.2.0/" + AssetName("1.2.0"); }
  std::string AssetUrl() const { return server_->origin() + AssetPath(); }

  // A manifest for `version` whose sha256 names `digest` for this platform's
  // asset.
  static std::string Manifest(const std::string& digest, const std::string& base,
                              const std::string& version = "1.2.0") {
    // boost::json keeps members in insertion order, so the same arguments always serialize to the
    // same bytes, which a signature over the manifest depends on.
    boost::json::object m;
    m["latest_version"] = version;
    m["minimum_supported_version"] = "1.0.0";
    m["download_url"] = base;
    boost::json::object sums;
    // Only this platform's asset for version gets a digest.
    sums[AssetName(version)] = digest;
    m["sha256"] = std::move(sums);
    return boost::json::serialize(m);
  }
  void ServeManifest(const std::string& digest, const std::string& base,
                     const std::string& version = "1.2.0") {
    server_->Set(kManifest, HttpsReply{200, Manifest(digest, base, version), {}});
  }
  // The same address on the same server under another host name, which the
  // test certificate also names.
  std::string OtherHostBase() const {
    return "https://localhost:" + std::to_string(server_->port()) + "/releases/v1.2.0";
  }

  ::corvane::testing::TempDir pki_dir_{"corvane-update-pki"};
  std::string ca_file_;
  std::unique_ptr<HttpsServer> server_;
  itest::Sandbox sandbox_;
};

// Without a release key in its environment the build reports updates_signed false; the JSON ends
// in a line feed.
TEST_F(Update, VersionIsTheBuildsVersion) {
  auto program = StartProgram(CORVANE_UPDATE_TEST_BIN, Run());
  ASSERT_TRUE(program);
  const Response res = program->Call({"GET", "/api/version"});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, "{\"version\":\"1.0.0\",\"updates_signed\":false}\n");
}

// A build with a release key takes no manifest that the key did not sign: the
// check and the install both answer 502 with the reason, and nothing is
// probed or downloaded.
TEST_F(Update, SignedBuildRefusesWhatItsKeyDidNotSign) {
  // Two keys in separate folders; the program trusts only release, so signatures made with other
  // stand for a wrong key.
  ReleaseSigner release(pki_dir_.path() / "release");
  ReleaseSigner other(pki_dir_.path() / "other");
  auto program = StartProgram(CORVANE_UPDATE_TEST_BIN, RunSigned(release.public_key()));
  ASSERT_TRUE(program);
  EXPECT_EQ(program->Call({"GET", "/api/version"}).body,
            "{\"version\":\"1.0.0\",\"updates_signed\":true}\n");
  server_->Set(AssetPath(), HttpsReply{200, "asset", {}});
  const std::string manifest = Manifest(Sha256Hex("asset"), Base());
  const std::string install_body = R"({"download_url":")" + AssetUrl() + "\"}";
  const struct {
    const char* name;
    HttpsReply signature;
    const char* message;
  } cases[] = {
      {"no signature", {404, "404 page not found\n", {}}, "update manifest is not signed"},
      {"signature behind an error status",
       {500, release.Sign(manifest), {}},
       "update manifest is not signed"},
      {"another key's signature",
       {200, other.Sign(manifest), {}},
       "update manifest signature does not verify"},
      {"the signature of an earlier manifest",
       {200, release.Sign(Manifest(Sha256Hex("earlier"), Base())), {}},
       "update manifest signature does not verify"},
      {"not a signature",
       {200, "<html>maintenance</html>", {}},
       "update manifest signature is malformed (not the base64 of 64 bytes)"},
  };
  // The manifest stays the same across cases; only the reply at the .sig path changes, including a
  // valid signature behind status 500, which still counts as unsigned.
  server_->Set(kManifest, HttpsReply{200, manifest, {}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Set(std::string(kManifest) + ".sig", c.signature);
    for (const Request& request : {Request{"GET", "/api/update/check"},
                                   Request{"POST", "/api/update/install", {}, install_body}}) {
      // Both the check and the install must refuse with the same 502 message before any asset is
      // probed or fetched.
      const Response res = program->Call(request);
      EXPECT_EQ(res.status, 502) << request.target;
      EXPECT_EQ(res.body, std::string(R"({"message":")") + c.message + "\"}") << request.target;
    }
  }
  // The pause gives any stray background request time to reach the server log before it is
  // counted.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(CountStarting(server_->Requests(), "GET /releases"), 0);
  EXPECT_EQ(CountStarting(server_->Requests(), "HEAD "), 0);
  // A refused manifest must not stop the program.
  EXPECT_TRUE(program->process().Running());
}

// Without a verified signature the asset may come only from the update
// server's own host: a manifest naming another one is refused by the check
// and the install alike, before that host is contacted.
TEST_F(Update, UnsignedManifestMayNotNameAnotherHost) {
  auto program = StartProgram(CORVANE_UPDATE_TEST_BIN, Run());
  ASSERT_TRUE(program);
  server_->Set(AssetPath(), HttpsReply{200, "asset", {}});
  ServeManifest(Sha256Hex("asset"), OtherHostBase());
  const std::string url = OtherHostBase() + "/" + AssetName("1.2.0");
  for (const Request& request :
       {Request{"GET", "/api/update/check"},
        Request{"POST", "/api/update/install", {}, R"({"download_url":")" + url + "\"}"}}) {
    const Response res = program->Call(request);
    EXPECT_EQ(res.status, 502) << request.target;
    EXPECT_EQ(res.body,
              R"({"message":"update server's download address is on another host (localhost) )"
              R"(than the update server; only a signed manifest may name another host"})")
        << request.target;
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(CountStarting(server_->Requests(), "GET /releases"), 0);
  EXPECT_EQ(CountStarting(server_->Requests(), "HEAD "), 0);
}

// The check reads the manifest and probes the asset with HEAD; the table fixes when it probes,
// what it reports, and how availability and force follow from the versions.
TEST_F(Update, CheckAnswersFromManifestAndAssetProbe) {
  auto program = StartProgram(CORVANE_UPDATE_TEST_BIN, Run());
  ASSERT_TRUE(program);
  const std::string o = server_->origin();
  server_->Set("/a/" + AssetName("1.2.0"), HttpsReply{200, "asset", {}});
  // The 1.0.0 asset exists too, so the below-minimum case probes successfully.
  server_->Set("/a/" + AssetName("1.0.0"), HttpsReply{200, "asset", {}});
  server_->Set("/moved/" + AssetName("1.2.0"),
               HttpsReply{301, "", {{"Location", o + "/a/" + AssetName("1.2.0")}}});
  const struct {
    const char* name;
    std::string manifest;
    bool update_available;
    bool force_update;
    std::string download_url;
    int heads;  // HEAD requests the check makes (a redirect makes two)
  } cases[] = {
      {"newer release", R"({"latest_version":"1.2.0","download_url":")" + o + R"(/a"})", true,
       false, o + "/a/" + AssetName("1.2.0"), 1},
      {"base ends with a slash", R"({"latest_version":"1.2.0","download_url":")" + o + R"(/a/"})",
       true, false, o + "/a/" + AssetName("1.2.0"), 1},
      {"asset behind a redirect",
       R"({"latest_version":"1.2.0","download_url":")" + o + R"(/moved"})", true, false,
       o + "/moved/" + AssetName("1.2.0"), 2},
      {"same version with a v", R"({"latest_version":"v1.0.0","minimum_supported_version":"1.0.0",
        "download_url":")" + o + R"(/a"})",
       false, false, o + "/a/" + AssetName("v1.0.0"), 0},
      {"below the minimum", R"({"latest_version":"1.0.0","minimum_supported_version":"1.1.0",
        "download_url":")" + o + R"(/a"})",
       true, true, o + "/a/" + AssetName("1.0.0"), 1},
      {"below the minimum, asset missing",
       R"({"latest_version":"1.0.0","minimum_supported_version":"1.1.0",
        "download_url":")" +
           o + R"(/missing"})",
       false, false, o + "/missing/" + AssetName("1.0.0"), 1},
      {"no base address", R"({"latest_version":"1.2.0"})", false, false, "", 0},
  };
  // Same version: no update and no probe, yet download_url is still built; below the minimum: a
  // forced update; below the minimum with its asset missing: the failed probe turns both flags
  // off; no base: an empty address and no probe.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Set(kManifest, HttpsReply{200, c.manifest, {}});
    // The server log grows across cases, so probes are counted as the difference from before this
    // call.
    const int heads_before = CountStarting(server_->Requests(), "HEAD ");
    const Response res = program->Call({"GET", "/api/update/check"});
    ASSERT_EQ(res.status, 200) << res.body;
    const boost::json::object v = boost::json::parse(res.body).as_object();
    EXPECT_EQ(v.at("update_available").as_bool(), c.update_available);
    EXPECT_EQ(v.at("force_update").as_bool(), c.force_update);
    EXPECT_EQ(v.at("download_url").as_string(), c.download_url);
    // notes is an empty array when the manifest has none.
    EXPECT_EQ(v.at("notes"), boost::json::array());
    EXPECT_EQ(CountStarting(server_->Requests(), "HEAD ") - heads_before, c.heads);
  }
}

TEST_F(Update, CheckWritesTheRecordInFieldOrder) {
  auto program = StartProgram(CORVANE_UPDATE_TEST_BIN, Run());
  ASSERT_TRUE(program);
  server_->Set(kManifest, HttpsReply{200,
                                     R"({"notes":["a <b>"],"release_date":"2026-03-01",
                  "latest_version":"1.2.0","download_url":")" +
                                         Base() + R"("})",
                                     {}});
  server_->Set(AssetPath(), HttpsReply{200, "asset", {}});
  const Response res = program->Call({"GET", "/api/update/check"});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, R"({"update_available":true,"force_update":false,"current_version":"1.0.0",)"
                      R"("latest_version":"1.2.0","release_date":"2026-03-01","download_url":")" +
                          AssetUrl() + R"(","notes":["a \u003cb\u003e"]})" + "\n");
}

// A manifest of the wrong type, one that is not JSON and one behind a 404 all answer 500 with one
// message, and the install reports that manifest failure rather than anything about its
// placeholder address.
TEST_F(Update, ManifestFailuresAnswerWithTheirStatus) {
  auto program = StartProgram(CORVANE_UPDATE_TEST_BIN, Run());
  ASSERT_TRUE(program);
  const struct {
    HttpsReply manifest;
    int status;
    const char* message;
  } cases[] = {
      {{200, R"({"latest_version":120})", {}}, 500, "invalid response from update server"},
      {{200, "<html>maintenance</html>", {}}, 500, "invalid response from update server"},
      {{404, "404 page not found\n", {}}, 500, "invalid response from update server"},
  };
  for (const auto& c : cases) {
    server_->Set(kManifest, c.manifest);
    for (const auto& [method, target, body] :
         {std::tuple{"GET", "/api/update/check", ""},
          std::tuple{"POST", "/api/update/install", R"({"download_url":"https://x/y"})"}}) {
      const Response res = program->Call({method, target, {}, body});
      EXPECT_EQ(res.status, c.status) << c.manifest.body;
      EXPECT_EQ(res.body, std::string(R"({"message":")") + c.message + "\"}") << target;
    }
  }
}

// Setting the variable to nullopt removes it from the program's environment, so the check cannot
// verify the server and answers 502 with a generic message.
TEST_F(Update, UnverifiableServerIsUnreachable) {
  itest::RunOptions run = Run();
  // Without the test CA the loopback server's certificate must not pass.
  run.env["SSL_CERT_FILE"] = std::nullopt;
  auto program = StartProgram(CORVANE_UPDATE_TEST_BIN, run);
  ASSERT_TRUE(program);
  ServeManifest(std::string(64, '0'), Base());
  const Response res = program->Call({"GET", "/api/update/check"});
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.body, R"({"message":"failed to reach update server"})");
}

TEST_F(Update, InstallRefusesWhatTheManifestDoesNotName) {
  auto program = StartProgram(CORVANE_UPDATE_TEST_BIN, Run());
  ASSERT_TRUE(program);
  server_->Set(AssetPath(), HttpsReply{200, "asset", {}});
  const std::string digest = Sha256Hex("asset");
  const std::string url = AssetUrl();
  std::string one_off = url;
  // Changing the last character to x, or to y when it already is x, guarantees that one_off
  // differs by exactly one character.
  one_off.back() = one_off.back() == 'x' ? 'y' : 'x';
  // Plain http to the same server; a manifest naming it must be refused even though the install
  // body repeats its address exactly.
  const std::string http_base =
      "http://127.0.0.1:" + std::to_string(server_->port()) + "/releases/v1.2.0";
  const struct {
    const char* name;
    std::string digest;  // empty: the manifest has none
    std::string base;
    std::string body;
    const char* message;  // only for the fixed texts
  } cases[] = {
      {"empty body", digest, Base(), "", "missing download_url"},
      {"no member", digest, Base(), "{}", "missing download_url"},
      {"number", digest, Base(), R"({"download_url":5})", "missing download_url"},
      {"differs by one character", digest, Base(), R"({"download_url":")" + one_off + "\"}",
       nullptr},
      {"trailing slash added", digest, Base(), R"({"download_url":")" + url + "/\"}", nullptr},
      {"no digest", "", Base(), R"({"download_url":")" + url + "\"}", nullptr},
      {"plain http", digest, http_base,
       R"({"download_url":")" + http_base + "/" + AssetName("1.2.0") + "\"}", nullptr},
      {"no base address", digest, "", R"({"download_url":")" + url + "\"}", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty digest serves a manifest with no sha256 member at all, so the install has nothing
    // to verify against and must refuse.
    if (c.digest.empty()) {
      server_->Set(
          kManifest,
          HttpsReply{200, R"({"latest_version":"1.2.0","download_url":")" + c.base + "\"}", {}});
    } else {
      ServeManifest(c.digest, c.base);
    }
    const Response res = program->Call({"POST", "/api/update/install", {}, c.body});
    EXPECT_EQ(res.status, 400);
    // Cases without a fixed text only need the body to start as a JSON message.
    if (c.message != nullptr) {
      EXPECT_EQ(res.body, std::string(R"({"message":")") + c.message + "\"}");
    } else {
      EXPECT_THAT(res.body, ::testing::StartsWith(R"({"message":")"));
    }
  }
  // Nothing was ever fetched but the manifest, and the program serves on.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(CountStarting(server_->Requests(), "GET /releases"), 0);
  EXPECT_TRUE(program->process().Running());
  EXPECT_EQ(program->Call({"GET", "/api/version"}).status, 200);
}

// An install only ever moves forward: a release that is not newer than the
// running build (1.0.0) is refused before anything is downloaded.
TEST_F(Update, InstallRefusesAVersionThatIsNotNewer) {
  auto program = StartProgram(CORVANE_UPDATE_TEST_BIN, Run());
  ASSERT_TRUE(program);
  const std::string origin = server_->origin();
  // 0.10.0 is below 1.0.0 only when read as numbers, and v1.0.0 equals the running version; each
  // must be refused with the version as the manifest spells it.
  for (const std::string version : {"1.0.0", "v1.0.0", "0.9.9", "0.10.0"}) {
    SCOPED_TRACE(version);
    const std::string folder = "/releases/" + version;
    const std::string base = origin + folder;
    const std::string path = folder + "/" + AssetName(version);
    const std::string url = origin + path;
    // Each version gets its own folder and an asset matching its digest, so the refusal comes from
    // the version alone.
    server_->Set(path, HttpsReply{200, "asset", {}});
    ServeManifest(Sha256Hex("asset"), base, version);
    const Response res =
        program->Call({"POST", "/api/update/install", {}, R"({"download_url":")" + url + "\"}"});
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, R"({"message":"version )" + version +
                            R"( is not newer than the running version 1.0.0"})");
  }
  EXPECT_EQ(CountStarting(server_->Requests(), "GET /releases"), 0);
  EXPECT_TRUE(program->process().Running());
}

// A folder that holds a copy of the test build, as an operator's install would.
class Install : public Update {
 protected:
  // Runs the base SetUp first for the CA and server, then copies the test build into a folder of
  // its own so the install replaces the copy and never the built binary.
  void SetUp() override {
    Update::SetUp();
    exe_ = folder_.path() / "corvane";
    fs::copy_file(CORVANE_UPDATE_TEST_BIN, exe_);
    ::chmod(exe_.c_str(), 0755);
    // original_ is what the executable must still hold after a failed install, and what the backup
    // must hold after a successful one.
    original_ = ReadBytes(exe_);
  }

  // The backup sits beside the executable, with .bak added to its name.
  fs::path Backup() const { return exe_.string() + ".bak"; }
  // Staging files of installs, by whatever name they were given; none may
  // outlive its install.
  std::vector<std::string> StagingFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("corvane.new")) names.push_back(name);
    }
    return names;
  }

  ::corvane::testing::TempDir folder_{"corvane-update-install"};
  fs::path exe_;
  std::string original_;
};

TEST_F(Install, SwapsTheExecutableAndRestartsWithTheSameArguments) {
  // The release is a shell script: once the old program swaps it in and restarts it, the script
  // writes its arguments, its working directory and a variable to the marker file.
  const fs::path marker = folder_.path() / "new-binary-ran";
  // The release: records its arguments and working directory, then ends.
  const std::string asset =
      "#!/bin/sh\nprintf '%s\\n' \"$@\" \"$(pwd)\" \"$CORVANE_MARK\" > '" + marker.string() + "'\n";
  server_->Set(AssetPath(), HttpsReply{200, asset, {}});
  ServeManifest(Sha256Hex(asset), Base());
  // An earlier backup must be replaced by the executable that ran before the install.
  WriteBytes(Backup(), "an earlier backup");

  // An argument with a space checks that arguments pass through unsplit.
  itest::RunOptions run = Run({"-action=serve", "two words"});
  run.env["CORVANE_MARK"] = "same environment";
  auto program = StartProgram(exe_.string(), run);
  ASSERT_TRUE(program);
  const Response res = program->Call(
      {"POST", "/api/update/install", {}, R"({"download_url":")" + AssetUrl() + "\"}"});
  EXPECT_EQ(res.status, 200);
  // The install answers before the swap; the swap and restart come after the response.
  EXPECT_EQ(res.body, "{\"status\":\"installing\"}\n");

  // The old process exits with status 0 after the swap; 120 seconds bounds the download, swap and
  // restart.
  const std::optional<int> status = program->process().Wait(120s);
  ASSERT_TRUE(status.has_value()) << program->process().Stderr();
  EXPECT_EQ(*status, 0) << program->process().Stderr();
  EXPECT_EQ(ReadBytes(exe_), asset);
  EXPECT_EQ(ReadBytes(Backup()), original_);
  // No staging file may remain after a successful install.
  EXPECT_EQ(StagingFiles(), std::vector<std::string>{});
  // The new program starts on its own; give it a moment to write its record.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  // printf writes each argument on its own line, then the working directory, which must be the
  // test's own, then the inherited variable.
  EXPECT_EQ(ReadBytes(marker),
            "-action=serve\ntwo words\n" + fs::current_path().string() + "\nsame environment\n");
}

// Each failure comes after the install has answered 200, so it shows only as an update failed line
// on stderr; the executable, the earlier backup and the folder must stay as they were, and the
// program keeps serving.
TEST_F(Install, FailedDownloadLeavesEverythingInPlace) {
  const struct {
    const char* name;
    HttpsReply asset;
    std::string digest;
    std::string error;
  } cases[] = {
      {"digest mismatch",
       {200, "tampered bytes", {}},
       Sha256Hex("the real release"),
       "update failed: verify download: "},
      {"asset missing",
       {404, "404 page not found\n", {}},
       Sha256Hex("the real release"),
       "update failed: download returned HTTP 404\n"},
      {"larger than the cap",
       {200, std::string(MaxDownloadBytes() + 1, 'x'), {}},
       Sha256Hex("the real release"),
       "update failed: download: release asset larger than " + std::to_string(MaxDownloadBytes()) +
           " bytes\n"},
  };
  WriteBytes(Backup(), "an earlier backup");
  auto program = StartProgram(exe_.string(), Run());
  ASSERT_TRUE(program);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->Set(AssetPath(), c.asset);
    ServeManifest(c.digest, Base());
    const Response res = program->Call(
        {"POST", "/api/update/install", {}, R"({"download_url":")" + AssetUrl() + "\"}"});
    EXPECT_EQ(res.status, 200);
    // Waits up to 60 seconds for the failure text, which for the fixed messages includes the
    // closing line feed.
    ASSERT_TRUE(program->process().WaitForStderr(c.error, 60s)) << program->process().Stderr();
    EXPECT_TRUE(program->process().Running());
    EXPECT_EQ(program->Call({"GET", "/api/version"}).status, 200);
    // Comparing inside EXPECT_TRUE means a failure does not print the two whole executables, as
    // EXPECT_EQ would.
    EXPECT_TRUE(ReadBytes(exe_) == original_);
    EXPECT_EQ(ReadBytes(Backup()), "an earlier backup");
    EXPECT_EQ(StagingFiles(), std::vector<std::string>{});
  }
}

// One install at a time: while one runs (here: its download held by the
// server), every other install request answers 409, two arriving together
// included; once it has failed, the next one is accepted.
TEST_F(Install, OneInstallAtATime) {
  server_->Set(AssetPath(), HttpsReply{200, "tampered bytes", {}});
  // Hold keeps the asset request open at the server until Release, so the first install stays busy
  // in its download.
  server_->Hold(AssetPath());
  ServeManifest(Sha256Hex("the real release"), Base());
  WriteBytes(Backup(), "an earlier backup");
  auto program = StartProgram(exe_.string(), Run());
  ASSERT_TRUE(program);
  const Request install{
      "POST", "/api/update/install", {}, R"({"download_url":")" + AssetUrl() + "\"}"};

  // Two calls from two threads at once: exactly one may win, in either order, so the statuses are
  // sorted before comparing.
  Response together[2];
  {
    std::thread other([&] { together[1] = program->Call(install); });
    together[0] = program->Call(install);
    other.join();
  }
  std::vector<int> statuses{together[0].status, together[1].status};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
  for (const auto& res : together) {
    if (res.status == 409) {
      EXPECT_EQ(res.body, R"({"message":"update already in progress"})");
    }
  }

  // The download has begun and waits on the server: the install is running.
  const std::string download = "GET " + AssetPath();
  // Polls up to 1200 times at 50 ms, a minute in all, for the held download to reach the server.
  for (int i = 0; i < 1200 && CountStarting(server_->Requests(), download) == 0; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(CountStarting(server_->Requests(), download), 1);
  const Response meanwhile = program->Call(install);
  EXPECT_EQ(meanwhile.status, 409);
  EXPECT_EQ(meanwhile.body, R"({"message":"update already in progress"})");

  // Releasing lets the tampered bytes arrive; the digest check fails and the lock must be freed
  // for the next install.
  server_->Release(AssetPath());
  ASSERT_TRUE(program->process().WaitForStderr("update failed: verify download: ", 60s))
      << program->process().Stderr();
  const Response next = program->Call(install);
  EXPECT_EQ(next.status, 200) << next.body;
  // Counts every occurrence of the failure prefix in stderr; a count of two means the second
  // install has failed too.
  auto failures = [](const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find("update failed: "); at != std::string::npos;
         at = err.find("update failed: ", at + 1)) {
      ++n;
    }
    return n;
  };
  ASSERT_TRUE(program->process().WaitForStderr(
      [&](const std::string& err) { return failures(err) == 2; }, 60s))
      << program->process().Stderr();
  // Exactly two downloads: the first install that won and the one accepted after it; no request
  // answered 409 ever reached the asset.
  EXPECT_EQ(CountStarting(server_->Requests(), download), 2);
  EXPECT_TRUE(program->process().Running());
  EXPECT_TRUE(ReadBytes(exe_) == original_);
  EXPECT_EQ(ReadBytes(Backup()), "an earlier backup");
  EXPECT_EQ(StagingFiles(), std::vector<std::string>{});
}

// Signed by the release key, the manifest is taken by the check and again by
// the install, with the download address it names on another host; the
// install swaps the executable.
TEST_F(Install, SignedManifestInstallsFromTheHostItNames) {
  ReleaseSigner release(pki_dir_.path() / "release");
  const std::string asset = "#!/bin/sh\nexit 0\n";
  server_->Set(AssetPath(), HttpsReply{200, asset, {}});
  // The manifest names the localhost base, which only a verified signature lets through; its
  // signature is served at the .sig path.
  const std::string manifest = Manifest(Sha256Hex(asset), OtherHostBase());
  server_->Set(kManifest, HttpsReply{200, manifest, {}});
  server_->Set(std::string(kManifest) + ".sig", HttpsReply{200, release.Sign(manifest), {}});
  const std::string url = OtherHostBase() + "/" + AssetName("1.2.0");

  // The build trusts release's key, so the check accepts the other host and reports the asset
  // address on it.
  auto program = StartProgram(exe_.string(), RunSigned(release.public_key()));
  ASSERT_TRUE(program);
  const Response check = program->Call({"GET", "/api/update/check"});
  ASSERT_EQ(check.status, 200) << check.body;
  const boost::json::object v = boost::json::parse(check.body).as_object();
  EXPECT_EQ(v.at("update_available").as_bool(), true);
  EXPECT_EQ(v.at("download_url").as_string(), url);

  const Response res =
      program->Call({"POST", "/api/update/install", {}, R"({"download_url":")" + url + "\"}"});
  EXPECT_EQ(res.status, 200) << res.body;
  // As in the unsigned install, the old process exits 0 once the swap is done.
  const std::optional<int> status = program->process().Wait(120s);
  ASSERT_TRUE(status.has_value()) << program->process().Stderr();
  EXPECT_EQ(*status, 0) << program->process().Stderr();
  EXPECT_EQ(ReadBytes(exe_), asset);
  EXPECT_EQ(ReadBytes(Backup()), original_);
  // The check and the install each fetched the manifest and its signature.
  EXPECT_EQ(CountStarting(server_->Requests(), std::string("GET ") + kManifest + ".sig"), 2);
}

}  // namespace
}  // namespace corvane::update
