// The known_hosts file of older versions, brought into the database's SSH
// host key pins once, at start.
#include "app/known_hosts_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/crypto.h"
#include "db/data_paths.h"
#include "db/ssh_host_keys.h"
#include "ssh/known_hosts.h"
#include "support/temp_dir.h"

namespace corvane::app {
namespace {

// A wire-format Ed25519 key whose 32 key bytes are all `fill`.
ssh::HostKey Ed25519(char fill) {
  // Builds the wire blob: a 4-byte big-endian length of 11, "ssh-ed25519", then a length of 32.
  // The explicit size 19 (4 + 11 + 4) keeps the embedded zero bytes that a C-string constructor
  // would stop at.
  std::string blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
  blob.append(32, fill);
  return ssh::HostKey{"ssh-ed25519", blob};
}

// Makes one known_hosts line: host pattern, key type and the base64 blob.
std::string Line(std::string_view hosts, const ssh::HostKey& key) {
  return std::string(hosts) + " " + key.type + " " + Base64Encode(key.blob) + "\n";
}

// Each test gets its own temporary data directory and a freshly initialised database. SetUp fails
// the test if either cannot be made.
class KnownHostsImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto paths = db::DataPathsIn(dir_.File("data"));
    ASSERT_TRUE(paths) << paths.error().message;
    paths_ = *paths;
    auto opened = db::Init(paths_);
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = std::move(*opened);
  }

  // A lookup error fails the test and is then treated as no pin.
  std::optional<db::SshHostKeyPin> Pin(std::string_view host, int port) {
    auto pin = db::GetSshHostKey(*db_, host, port);
    EXPECT_TRUE(pin) << pin.error().message;
    return pin ? *pin : std::nullopt;
  }

  testing::TempDir dir_;
  db::DataPaths paths_;
  std::unique_ptr<db::Database> db_;
};

TEST_F(KnownHostsImportTest, PlainEntriesArePinnedOnceAndTheFileRenamed) {
  const ssh::HostKey a = Ed25519('a'), b = Ed25519('b'), c = Ed25519('c'), d = Ed25519('d');
  const db::SshHostKeyPin confirmed{
      .host = "10.0.0.5", .port = 22, .fingerprint = ssh::Fingerprint(d), .key_type = {}};
  ASSERT_TRUE(db::SetSshHostKey(*db_, confirmed, 1));
  const std::string text = "# written by an older corvane\n" + Line("10.0.0.1", a) +
                           Line("[10.0.0.2]:2222", b) + Line("Router.LAN,10.0.0.3", c) +
                           Line("10.0.0.1", b) +  // a second key: the first one stays
                           Line("10.0.0.5", a) +  // already pinned: the pin stays
                           Line("|1|c2FsdA==|aGFzaA==", a) + Line("*.lan", a) +
                           Line("!10.0.0.9", a) + Line("[fe80::1]:2200", d) + "@revoked " +
                           Line("10.0.0.4", a) + "10.0.0.6 ssh-ed25519 notbase64\n";
  // The file is written in binary so its bytes match text exactly when read back.
  std::ofstream(paths_.known_hosts, std::ios::binary) << text;

  auto imported = ImportKnownHosts(*db_, paths_.known_hosts);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_TRUE(imported->found);
  EXPECT_EQ(imported->pinned, 5);

  const struct {
    const char* host;
    int port;
    const ssh::HostKey* key;  // null: nothing pinned
  } cases[] = {
      {"10.0.0.1", 22, &a},      {"10.0.0.2", 2222, &b},    {"10.0.0.2", 22, nullptr},
      {"router.lan", 22, &c},    {"10.0.0.3", 22, &c},      {"10.0.0.5", 22, &d},
      {"fe80::1", 2200, &d},     {"10.0.0.4", 22, nullptr}, {"10.0.0.6", 22, nullptr},
      {"10.0.0.9", 22, nullptr},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(std::string(expected.host) + ":" + std::to_string(expected.port));
    const auto pin = Pin(expected.host, expected.port);
    if (expected.key == nullptr) {
      EXPECT_FALSE(pin);
      continue;
    }
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->fingerprint, ssh::Fingerprint(*expected.key));
    // A confirmed pin names no type; an imported one names its key's.
    EXPECT_EQ(pin->key_type, expected.host == std::string("10.0.0.5") ? "" : "ssh-ed25519");
  }

  // Read once: the file is kept under another name, and the next start finds
  // nothing to import.
  EXPECT_FALSE(std::filesystem::exists(paths_.known_hosts));
  // The renamed file holds exactly the text that was imported.
  std::ifstream renamed(paths_.known_hosts + ".imported", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(renamed), {}), text);
  auto again = ImportKnownHosts(*db_, paths_.known_hosts);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->found);
}

// With no file there is nothing to find and nothing gets pinned.
TEST_F(KnownHostsImportTest, NoFileImportsNothing) {
  auto imported = ImportKnownHosts(*db_, paths_.known_hosts);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_FALSE(imported->found);
  EXPECT_FALSE(Pin("10.0.0.1", 22));
}

}  // namespace
}  // namespace corvane::app
