/*
 * Checks the Base64 and AES-GCM helpers. Encoding must reproduce fixed vectors, and decoding must
 * restore them. Decoding refuses any text that is not the one padded form. A sealed value is nonce
 * plus plaintext plus tag in length, and it opens only with the same key and associated data. One
 * sealed value is tried with each byte changed, with another key, with other associated data and
 * cut too short.
 */
#include "common/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(Base64, KnownVectors) {
  // RFC 4648 section 10
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  // Each pair is checked both ways. The encoding must match the text exactly, and decoding it must
  // give back every byte, including the zero byte of the last case.
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(Base64Encode(plain), text);
    auto back = Base64Decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, plain);
  }
}

TEST(Base64, RejectsNonCanonicalText) {
  // Among these, "Zh==" and "Zm9=" carry nonzero bits below the last whole byte. "Zm=v" and
  // "Zg==Zg==" have padding before the end, and "Zm-_" uses the URL-safe alphabet.
  for (const char* text :
       {"Zg=", "Zg", "Zm9", "Z===", "Zg==Zg==", "Zm=v", "Zh==", "Zm9=", "Zm9v\n", "Zm 9", "Zm-_"}) {
    EXPECT_FALSE(Base64Decode(text)) << text;
  }
}

TEST(AesGcm, SealsAndOpens) {
  const std::string key(kAesGcmKeySize, '\x01');
  for (const std::string& plain : {std::string(), std::string("p"), std::string(1000, 'x')}) {
    auto sealed = SealAesGcm(key, plain, "aad");
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(sealed->size(), kAesGcmNonceSize + plain.size() + kAesGcmTagSize);
    auto opened = OpenAesGcm(key, *sealed, "aad");
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, plain);
  }
  // A fresh nonce each time: equal plaintexts do not give equal output.
  EXPECT_NE(*SealAesGcm(key, "same", ""), *SealAesGcm(key, "same", ""));
}

TEST(AesGcm, AnyChangeFailsAuthentication) {
  const std::string key(kAesGcmKeySize, '\x01');
  const std::string sealed = *SealAesGcm(key, "router password", "ctx");
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    std::string damaged = sealed;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_FALSE(OpenAesGcm(key, damaged, "ctx")) << "byte " << i;
  }
  std::string other_key = key;
  other_key[31] = '\x02';
  EXPECT_FALSE(OpenAesGcm(other_key, sealed, "ctx"));
  EXPECT_FALSE(OpenAesGcm(key, sealed, "other"));
  // This is one byte shorter than the smallest sealed value, the one for an empty plaintext, whose
  // size is nonce plus tag as the size check above shows.
  EXPECT_FALSE(OpenAesGcm(key, sealed.substr(0, kAesGcmNonceSize + kAesGcmTagSize - 1), "ctx"));
}

TEST(AesGcm, RejectsKeysOfWrongSize) {
  for (std::size_t size : {0u, 16u, 31u, 33u}) {
    const std::string key(size, 'k');
    EXPECT_FALSE(SealAesGcm(key, "p", "")) << size;
    EXPECT_FALSE(OpenAesGcm(key, std::string(40, '\0'), "")) << size;
  }
}

}  // namespace
}  // namespace corvane
