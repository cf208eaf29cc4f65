// Trust on first use in an OpenSSH known_hosts file: what gets recorded, what is
// accepted and refused, and that the file only ever grows by whole lines.
#include "ssh/known_hosts.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "ssh/shell.h"
#include "support/temp_dir.h"

namespace corvane::ssh {
namespace {

// Two real Ed25519 public keys, and a hashed host field for "127.0.0.9" as
// `ssh-keygen -H` writes it.
constexpr const char* kKey1 =
    "AAAAC3NzaC1lZDI1NTE5AAAAIOYiMq9NdwqQj+dEDeWdYiXURSffdqBCFk5OxGCJMzz7";
constexpr const char* kKey2 =
    "AAAAC3NzaC1lZDI1NTE5AAAAICeyn72yS5VhAshvgYInLQWCnNHhpz+2o3dgsFOF/aML";
constexpr const char* kHashed = "|1|nPdMfGq3SO18tOXkN0z9gwrJ6yc=|ebLlrvX8keNG3mHxP7OrDuPtyrY=";

// Decodes Base64 text into the raw key blob that Verify takes. EVP_DecodeBlock writes 3 bytes per
// 4 characters, padding included, so the buffer is sized 3 * length / 4 and then shortened by one
// byte per '='. For example, a 12-character text ending in "==" gets 9 bytes, trimmed to 7.
HostKey Key(const char* base64) {
  const std::string_view text(base64);
  std::string blob(3 * text.size() / 4, '\0');
  EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                  reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
  blob.resize(blob.size() - static_cast<size_t>(std::count(text.begin(), text.end(), '=')));
  return HostKey{"ssh-ed25519", blob};
}

// The exact line Verify is expected to append when it records a key: host field, type, Base64 key
// and a line feed.
std::string Line(const std::string& host, const char* base64) {
  return host + " ssh-ed25519 " + base64 + "\n";
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next Verify reads it.
void WriteAll(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Members are initialised in declaration order, and this order relies on it: file_ is built from
// dir_, and known_ from file_. The known_hosts file itself does not exist until a test writes it
// or Verify records a key.
class KnownHostsTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"corvane-known-hosts"};
  std::filesystem::path file_ = dir_.path() / "known_hosts";
  KnownHosts known_{file_};
};

TEST_F(KnownHostsTest, FirstKeyIsRecordedOwnerOnlyAndThenAcceptedWithoutChange) {
  auto first = known_.Verify("127.0.0.2", 22, Key(kKey1));
  // The streamed message is evaluated only when the assertion fails, so error() is never read from
  // a successful result.
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, Trust::kRecorded);
  const std::string recorded = ReadAll(file_);
  EXPECT_EQ(recorded, Line("127.0.0.2", kKey1));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // Masking with 07777 drops the file-type bits, so only the permission, setuid, setgid and sticky
  // bits are compared.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  auto second = known_.Verify("127.0.0.2", 22, Key(kKey1));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, Trust::kKnown);
  EXPECT_EQ(ReadAll(file_), recorded);
}

TEST_F(KnownHostsTest, ChangedKeyIsRefusedAndFileKept) {
  // A comment line ahead of the entry shows that a refusal leaves every byte of the file as it
  // was, not just the matching line.
  const std::string before = "# routers\n" + Line("127.0.0.2", kKey1);
  WriteAll(file_, before);
  auto result = known_.Verify("127.0.0.2", 22, Key(kKey2));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("does not match"), std::string::npos)
      << result.error().message;
  // The message must name the fingerprint of the key offered, not of the key on record.
  EXPECT_NE(result.error().message.find(Fingerprint(Key(kKey2))), std::string::npos)
      << result.error().message;
  EXPECT_EQ(ReadAll(file_), before);
}

TEST_F(KnownHostsTest, ReadsLinesAsOpenSshDoes) {
  enum Outcome { kRecorded, kKnown, kRefused };
  const struct {
    const char* name;
    std::string host;
    std::string file;
    Outcome outcome;
  } cases[] = {
      {"hashed host, same key", "127.0.0.9", std::string(kHashed) + " ssh-ed25519 " + kKey1 + "\n",
       kKnown},
      {"hashed host, other key", "127.0.0.9", std::string(kHashed) + " ssh-ed25519 " + kKey2 + "\n",
       kRefused},
      {"hashed entry of another host", "127.0.0.8",
       std::string(kHashed) + " ssh-ed25519 " + kKey2 + "\n", kRecorded},
      {"host list", "127.0.0.9", Line("router,127.0.0.9", kKey1), kKnown},
      {"wildcard", "127.0.0.9", Line("127.0.0.*", kKey2), kRefused},
      {"negated pattern excludes the line", "127.0.0.9", Line("127.0.0.*,!127.0.0.9", kKey2),
       kRecorded},
      {"host names ignore case", "router.lan", Line("Router.LAN", kKey2), kRefused},
      {"other port", "127.0.0.9", Line("[127.0.0.9]:2222", kKey2), kRecorded},
      {"comment", "127.0.0.9", "# " + Line("127.0.0.9", kKey2), kRecorded},
      {"cert authority is not a host key", "127.0.0.9",
       "@cert-authority " + Line("127.0.0.9", kKey2), kRecorded},
      {"revoked key", "127.0.0.9", "@revoked " + Line("*", kKey1), kRefused},
      {"broken Base64", "127.0.0.9", "127.0.0.9 ssh-ed25519 AAAA!!!!\n", kRecorded},
      {"type field disagrees with key", "127.0.0.9",
       std::string("127.0.0.9 ssh-rsa ") + kKey2 + "\n", kRecorded},
      {"one of several keys", "127.0.0.9", Line("127.0.0.9", kKey2) + Line("127.0.0.9", kKey1),
       kKnown},
      {"no final line feed", "127.0.0.9", "10.0.0.1 ssh-ed25519 " + std::string(kKey2), kRecorded},
      {"CRLF line", "127.0.0.9", "127.0.0.9 ssh-ed25519 " + std::string(kKey1) + "\r\n", kKnown},
  };
  // Every case replaces the whole file and offers kKey1 on port 22. A matching line with kKey1 is
  // therefore known, and a matching line with kKey2 must be refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(file_, c.file);
    auto result = known_.Verify(c.host, 22, Key(kKey1));
    std::string expected = c.file;
    // A refusal must leave the file exactly as written.
    if (c.outcome == kRefused) {
      EXPECT_FALSE(result);
    } else {
      // An ASSERT inside the loop ends the whole test at the first failing case and skips the rest
      // of the table.
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, c.outcome == kKnown ? Trust::kKnown : Trust::kRecorded);
      if (c.outcome == kRecorded) {
        if (expected.back() != '\n') expected += "\n";
        expected += Line(c.host, kKey1);
      }
    }
    EXPECT_EQ(ReadAll(file_), expected);
  }
}

TEST_F(KnownHostsTest, PortsOtherThan22AreBracketedAndKeptApart) {
  EXPECT_EQ(KnownHostsName("127.0.0.2", 22), "127.0.0.2");
  EXPECT_EQ(KnownHostsName("127.0.0.2", 2222), "[127.0.0.2]:2222");
  ASSERT_TRUE(known_.Verify("127.0.0.2", 2222, Key(kKey1)));
  // The bracketed entry for port 2222 does not match port 22, so a different key there is recorded
  // rather than refused. Lines appear in the order they were recorded.
  auto on22 = known_.Verify("127.0.0.2", 22, Key(kKey2));
  ASSERT_TRUE(on22) << on22.error().message;
  EXPECT_EQ(*on22, Trust::kRecorded);
  EXPECT_EQ(ReadAll(file_), Line("[127.0.0.2]:2222", kKey1) + Line("127.0.0.2", kKey2));
}

// Only an address or a name becomes a host field: a text that OpenSSH would
// read as a list or a pattern would vouch for hosts nobody named.
TEST_F(KnownHostsTest, WritesOnlyAddressesAndNames) {
  // A case whose field is empty must be refused; otherwise field is the host field expected in the
  // file.
  const struct {
    std::string host;
    int port;
    std::string field;  // empty: refused
  } cases[] = {
      {"x,*", 22, ""},
      {"*", 22, ""},
      {"127.0.0.?", 22, ""},
      {"!10.0.0.1", 22, ""},
      {"", 22, ""},
      {"router lan", 22, ""},
      {"router\nother ssh-ed25519", 22, ""},
      {"[router]:2222", 22, ""},
      {"fe80::1%a,*", 22, ""},
      {"127.0.0.2", 0, ""},
      {"127.0.0.2", 65536, ""},
      {"router.lan", 22, "router.lan"},
      {"[::1]", 22, "::1"},
      {"[::1]", 2222, "[::1]:2222"},
      {"::1", 2222, "[::1]:2222"},
      {"fe80::1%eth0", 22, "fe80::1%eth0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " port " + std::to_string(c.port));
    // Each case starts without a file, so a refused case can be checked to have created none.
    std::filesystem::remove(file_);
    auto result = known_.Verify(c.host, c.port, Key(kKey1));
    if (c.field.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, ErrorKind::kInvalidInput);
      EXPECT_FALSE(std::filesystem::exists(file_));
    } else {
      ASSERT_TRUE(result) << result.error().message;
      // The field written is normalised: "[::1]" on port 22 becomes "::1", and "::1" on port 2222
      // becomes "[::1]:2222".
      EXPECT_EQ(ReadAll(file_), Line(c.field, kKey1));
      // Verifying the same input again must find the line just written, so the normalised field
      // has to match when it is read back.
      auto again = known_.Verify(c.host, c.port, Key(kKey1));
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(*again, Trust::kKnown);
    }
  }
}

TEST_F(KnownHostsTest, LookupListsTheHostsKeysForKeyTypePreference) {
  WriteAll(file_,
           Line("127.0.0.3", kKey2) + Line("127.0.0.2", kKey1) + Line("[127.0.0.2]:23", kKey2));
  auto keys = known_.Lookup("127.0.0.2", 22);
  ASSERT_TRUE(keys) << keys.error().message;
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0], Key(kKey1));
  std::filesystem::remove(file_);
  // A missing file is a successful lookup with no keys, not an error.
  auto none = known_.Lookup("127.0.0.2", 22);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

// Eight threads race to record the same first key. Exactly one may see kRecorded, and the file
// must hold a single line.
TEST_F(KnownHostsTest, ConcurrentFirstUseRecordsOnce) {
  std::atomic<int> recorded{0};
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Each thread builds its own KnownHosts on the same path, so recording once must hold across
      // separate objects, not only within one.
      auto r = KnownHosts(file_).Verify("127.0.0.2", 22, Key(kKey1));
      if (r && *r == Trust::kRecorded) ++recorded;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(recorded.load(), 1);
  EXPECT_EQ(ReadAll(file_), Line("127.0.0.2", kKey1));
}

TEST_F(KnownHostsTest, UnwritableLocationFailsWithThePath) {
  // The directory "absent" is never created, so the file cannot be opened for recording.
  KnownHosts missing(dir_.path() / "absent" / "known_hosts");
  auto result = missing.Verify("127.0.0.2", 22, Key(kKey1));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("absent/known_hosts"), std::string::npos)
      << result.error().message;
}

TEST(TerminalModesTest, EncodesEchoOffAndSpeedsPerRfc4254) {
  // ECHO=0, TTY_OP_ISPEED=14400, TTY_OP_OSPEED=14400, TTY_OP_END.
  const std::string expected(
      "\x35\0\0\0\0"
      "\x80\0\0\x38\x40"
      "\x81\0\0\x38\x40"
      "\0",
      16);
  // The length 16 is passed explicitly because the literal holds embedded NUL bytes, where
  // construction from a plain char pointer would stop. The count is 5 + 5 + 5 + 1 bytes.
  EXPECT_EQ(TerminalModes(), expected);
}

}  // namespace
}  // namespace corvane::ssh
