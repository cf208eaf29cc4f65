// Manifest signatures against a key pair made here with libsodium, and the rule
// that decides from which host a release asset may come.
#include <sodium.h>

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "update/manifest.h"
#include "update/signature.h"

namespace corvane::update {
namespace {

// public_key receives the key from crypto_sign_keypair, so it is the value that
// VerifyManifestSignature and ParseReleaseKey are checked against.
struct KeyPair {
  ReleaseKey public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

KeyPair MakeKeyPair() {
  // sodium_init returns 0 on first success and 1 when already initialised, so the check holds on
  // every call.
  EXPECT_GE(sodium_init(), 0);
  KeyPair pair;
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  return pair;
}

// The detached signature's bytes as base64, as a release publishes it.
std::string SignatureBytes(const KeyPair& pair, const std::string& message) {
  // crypto_sign_BYTES is 64, the byte count the malformed-signature message refers to; the message
  // is signed exactly as given, byte for byte.
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       pair.secret_key.data());
  return sig;
}

std::string Base64(const std::string& bytes) {
  // The encoded length counts a terminating NUL: 64 bytes give 88 base64 characters plus one, and
  // the last two of the 88 are padding.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Line feeds and CRLF line breaks in the signature text are tolerated; any change to the signed
// bytes, the key or the signature fails to verify, and text that does not decode to exactly 64
// bytes is malformed.
TEST(VerifyManifestSignature, TakesOnlyTheKeysSignatureOverTheExactBytes) {
  const KeyPair release = MakeKeyPair();
  const KeyPair other = MakeKeyPair();
  const std::string manifest = R"({"latest_version":"1.2.0","download_url":"https://u.example/r"})";
  // good is 88 characters, so substr(0, 86) below drops just the two padding characters and
  // substr(0, 80) cuts into the data.
  const std::string good = Base64(SignatureBytes(release, manifest));
  std::string flipped_bytes = SignatureBytes(release, manifest);
  // Flipping the lowest bit of byte 10 keeps the encoding valid, so this case must fail
  // verification rather than decoding.
  flipped_bytes[10] = static_cast<char>(flipped_bytes[10] ^ 0x01);

  constexpr const char* kVerifies = nullptr;
  constexpr const char* kMalformed =
      "update manifest signature is malformed (not the base64 of 64 bytes)";
  constexpr const char* kFails = "update manifest signature does not verify";
  const struct {
    const char* name;
    std::string manifest;
    std::string signature;
    const char* error;
  } cases[] = {
      {"good", manifest, good, kVerifies},
      {"good with a final line feed", manifest, good + "\n", kVerifies},
      {"good over CRLF lines", manifest, good.substr(0, 40) + "\r\n" + good.substr(40) + "\r\n",
       kVerifies},
      {"manifest with one more space", manifest + " ", good, kFails},
      {"manifest with another address",
       R"({"latest_version":"1.2.0","download_url":"https://u.example/s"})", good, kFails},
      {"one bit of the signature flipped", manifest, Base64(flipped_bytes), kFails},
      {"another key's signature", manifest, Base64(SignatureBytes(other, manifest)), kFails},
      {"the signature of another text", manifest, Base64(SignatureBytes(release, "{}")), kFails},
      {"empty", manifest, "", kMalformed},
      {"an HTML error page", manifest, "<html>404 Not Found</html>", kMalformed},
      {"cut short", manifest, good.substr(0, 80), kMalformed},
      {"without padding", manifest, good.substr(0, 86), kMalformed},
      {"two signatures", manifest, good + good, kMalformed},
      {"trailing text", manifest, good + "x", kMalformed},
      {"the raw bytes", manifest, SignatureBytes(release, manifest), kMalformed},
      // libsodium's decoder reads this byte as a digit; it is none.
      {"a byte outside the alphabet", manifest, good.substr(0, 10) + "\xF6" + good.substr(11),
       kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status st = VerifyManifestSignature(c.manifest, c.signature, release.public_key);
    if (c.error == kVerifies) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, c.error);
      // Both failure kinds carry ErrorKind::kUpstream, the same kind for a bad signature as for a
      // malformed one.
      EXPECT_EQ(st.error().kind, ErrorKind::kUpstream);
    }
  }
}

TEST(ParseReleaseKey, TakesExactly64HexDigits) {
  const KeyPair pair = MakeKeyPair();
  std::string hex(64, '\0');
  // sodium_bin2hex takes the output size including its NUL; std::string keeps room for one past
  // size(), so 65 lets it fill all 64 lower-case characters.
  sodium_bin2hex(hex.data(), hex.size() + 1, pair.public_key.data(), pair.public_key.size());
  auto key = ParseReleaseKey(hex);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(*key, pair.public_key);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(ParseReleaseKey(upper));
  // Each bad key is refused: empty, 63 or 65 characters, a non-hex g, or a space in place of a
  // digit at full length.
  for (const std::string& bad :
       {std::string(), hex.substr(1), hex + "0", hex.substr(1) + "g", hex.substr(0, 62) + " 0"}) {
    EXPECT_FALSE(ParseReleaseKey(bad)) << bad;
  }
}

TEST(CheckDownloadHost, OnlyTheUpdateServersHostUnlessSigned) {
  // The manifest's host is mixed-case and carries port 8443, so host matching must ignore both
  // case and port.
  const std::string manifest = "https://Updates.Example:8443/json-h/tamberly-update.json";
  const struct {
    const char* asset_url;
    bool allowed_unsigned;
    bool allowed_signed;
  } cases[] = {
      {"https://updates.example/r/asset", true, true},
      {"https://UPDATES.example:9000/r/asset", true, true},
      {"https://updates.example?x", true, true},
      {"https://cdn.example/r/asset", false, true},
      {"https://updates.example.evil.example/r", false, true},
      {"https://[::1]:8443/r", false, true},
      // No reading of these may be taken for the update server's host.
      {"https://updates.example@cdn.example/r", false, false},
      {"https://updates.example%40cdn.example/r", false, false},
      {"https://cdn.example\\@updates.example/r", false, false},
      {"https://updates.example:80x/r", false, false},
      {"https://:443/r", false, false},
      {"updates.example/r", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asset_url);
    // A signed manifest lifts the same-host rule for any well-formed https host, but userinfo, an
    // encoded or escaped at sign, a bad port, an empty host, a missing scheme or an empty string
    // are refused either way.
    EXPECT_EQ(static_cast<bool>(CheckDownloadHost(c.asset_url, manifest, false)),
              c.allowed_unsigned);
    EXPECT_EQ(static_cast<bool>(CheckDownloadHost(c.asset_url, manifest, true)), c.allowed_signed);
  }
  const Status refused = CheckDownloadHost("https://cdn.example/r", manifest, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "update server's download address is on another host (cdn.example) than the update "
            "server; only a signed manifest may name another host");
  // UrlHost gives an IPv6 host lower-cased, without brackets or port.
  EXPECT_EQ(UrlHost("https://[FE80::1]:443/x"), "fe80::1");
}

}  // namespace
}  // namespace corvane::update
