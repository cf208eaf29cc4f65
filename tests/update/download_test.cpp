// Downloads over HTTPS against a loopback server whose certificate comes from a
// throwaway CA, trusted through SSL_CERT_FILE as in production.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "update/install.h"

namespace corvane::update {
namespace {

using testing::HttpsReply;
using testing::HttpsServer;

// Reads the whole file as raw bytes; when the file cannot be opened nothing is copied and the
// result is an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Download : public ::testing::Test {
 protected:
  // Order matters: SSL_CERT_FILE must point at the new CA before any download builds its SSL
  // context, and a fatal assertion here keeps the test body from running with server_ still null.
  void SetUp() override {
    auto pki = testing::MakeTestPki(dir_.path().string());
    ASSERT_TRUE(pki) << pki.error().message;
    ::setenv("SSL_CERT_FILE", pki->ca_cert.c_str(), 1);
    auto server = HttpsServer::Start(pki->server_cert, pki->server_key);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
  }

  // Declared before server_, so destruction runs in reverse: the server goes first and the folder
  // holding its key and certificate last.
  testing::TempDir dir_{"corvane-update-download"};
  std::unique_ptr<HttpsServer> server_;
};

TEST_F(Download, WritesTheBodyOfA200AsAnExecutableFile) {
  const std::string asset(300000, 'x');
  server_->Set("/r/asset", HttpsReply{200, asset, {}});
  // The first request is answered with a redirect to /r/asset, so a correct download leaves
  // exactly two GETs in the log, in that order.
  server_->Redirect("/latest/asset", server_->origin() + "/r/asset");
  // A leftover under the name older builds staged to is left as it is.
  const std::string leftover = dir_.File("corvane.new");
  std::ofstream(leftover) << "leftover from an earlier attempt, longer than nothing";
  ::chmod(leftover.c_str(), 0600);

  // Created beside dir_/corvane under a name of its own, so the leftover at corvane.new must come
  // through unchanged.
  auto file = StagingFile::Create(dir_.File("corvane"));
  ASSERT_TRUE(file) << file.error().message;
  const Status st = DownloadBinary(server_->origin() + "/latest/asset", *file);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(ReadFile(file->path()), asset);
  struct stat info {};
  ASSERT_EQ(::stat(file->path().c_str(), &info), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type, so exactly 0755 is required.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(server_->Requests(), (std::vector<std::string>{"GET /latest/asset", "GET /r/asset"}));
  EXPECT_EQ(ReadFile(leftover), "leftover from an earlier attempt, longer than nothing");
}

// Each case runs in an inner scope so the StagingFile is destroyed before the check that its path
// no longer exists.
TEST_F(Download, FailuresLeaveNoFile) {
  server_->Set("/gone", HttpsReply{404, "not here", {}});
  server_->Set("/empty-error", HttpsReply{500, "", {}});
  const struct {
    std::string url;
    std::string want_prefix;
  } cases[] = {
      {server_->origin() + "/gone", "download returned HTTP 404"},
      {server_->origin() + "/empty-error", "download returned HTTP 500"},
      // Plain HTTP is never spoken, not even to loopback.
      {"http://127.0.0.1:" + std::to_string(server_->port()) + "/gone", "download: Get \"http://"},
  };
  for (const auto& c : cases) {
    std::string path;
    {
      auto file = StagingFile::Create(dir_.File("corvane"));
      ASSERT_TRUE(file) << file.error().message;
      path = file->path();
      const Status st = DownloadBinary(c.url, *file);
      ASSERT_FALSE(st) << c.url;
      // rfind with position 0 can only match at the start, so this compares a prefix of the error
      // message.
      EXPECT_EQ(st.error().message.rfind(c.want_prefix, 0), 0u) << st.error().message;
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << c.url;
  }
  // The fixture, and with it the TempDir, is new for each test, so any name starting with corvane
  // here was left by one of the cases above.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("corvane")) << entry.path();
  }
}

// The cap holds while the body streams in: a body one byte over it is cut off
// with nothing of it kept, one of exactly the cap is taken.
TEST_F(Download, StopsABodyLargerThanTheCap) {
  const std::string asset(300000, 'x');
  server_->Set("/asset", HttpsReply{200, asset, {}});
  const struct {
    std::uint64_t cap;
    const char* error;  // nullptr: taken
  } cases[] = {
      {asset.size() - 1, "download: release asset larger than 299999 bytes"},
      {1, "download: release asset larger than 1 bytes"},
      {asset.size(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    std::string path;
    {
      auto file = StagingFile::Create(dir_.File("corvane"));
      ASSERT_TRUE(file) << file.error().message;
      path = file->path();
      // The third argument caps the body in bytes: 299999 and 1 are below the 300000-byte asset
      // and must fail, while 300000 equals it and must succeed.
      const Status st = DownloadBinary(server_->origin() + "/asset", *file, c.cap);
      if (c.error == nullptr) {
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(ReadFile(path), asset);
        // continue leaves the inner scope, so the accepted case skips the existence check at the
        // end of the loop body.
        continue;
      }
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, c.error);
      struct stat info {};
      // Sizing through the descriptor reads the file the download wrote, whatever its name, and
      // shows it never grew past the cap.
      ASSERT_EQ(::fstat(file->fd(), &info), 0);
      EXPECT_LE(static_cast<std::uint64_t>(info.st_size), c.cap);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// Unsetting SSL_CERT_FILE lasts only until the next test's SetUp sets it again.
TEST_F(Download, RefusesAServerItCannotVerify) {
  server_->Set("/asset", HttpsReply{200, "bytes", {}});
  // The system's trust store does not hold the throwaway CA.
  ::unsetenv("SSL_CERT_FILE");
  std::string path;
  {
    auto file = StagingFile::Create(dir_.File("corvane"));
    ASSERT_TRUE(file) << file.error().message;
    path = file->path();
    const Status st = DownloadBinary(server_->origin() + "/asset", *file);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message.rfind("download: Get \"https://127.0.0.1:", 0), 0u)
        << st.error().message;
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace corvane::update
