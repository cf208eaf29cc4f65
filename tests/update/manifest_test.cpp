/*
 * Pins the manifest helpers: the download URL built from a base address, a version and this
 * build's platform suffix; the reading of the manifest JSON, where null counts as absent; and
 * DigestFor, which gives a digest only for exactly 64 hex digits and returns it in lower case.
 */
#include <gtest/gtest.h>

#include "update/manifest.h"
#include "update/version.h"

namespace corvane::update {
namespace {

// The platform part every asset name ends with, for example _linux_arm64 on a 64-bit ARM build.
const std::string kSuffix = "_linux_" + std::string(kPlatformArch);

// The join adds a slash only when the base lacks one, keeps a doubled slash as it is, puts v
// before the version even when it already starts with v, and gives an empty URL for an empty base.
TEST(BuildDownloadURL, AppendsThisPlatformsAssetToTheBase) {
  const struct {
    const char* base;
    const char* version;
    std::string want;
  } cases[] = {
      {"https://u.example/r", "1.2.0", "https://u.example/r/tamberly_v1.2.0" + kSuffix},
      {"https://u.example/r/", "1.2.0", "https://u.example/r/tamberly_v1.2.0" + kSuffix},
      {"https://u.example/r//", "v2", "https://u.example/r//tamberly_vv2" + kSuffix},
      {"", "1.2.0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildDownloadURL(c.base, c.version), c.want) << c.base;
}

TEST(BuildDownloadURL, NamesTheBuildsProcessorFamily) {
#if defined(__aarch64__)
  EXPECT_EQ(kPlatformArch, "arm64");
#elif defined(__arm__)
  EXPECT_EQ(kPlatformArch, "arm");
#elif defined(__x86_64__)
  EXPECT_EQ(kPlatformArch, "amd64");
#endif
  EXPECT_EQ(AssetName("1.2.0"), "tamberly_v1.2.0" + kSuffix);
}

// Unknown members and text after the closing brace are ignored, a null note becomes an empty
// string, and a digest entry that is not a string counts as absent.
TEST(ParseManifest, ReadsEveryMemberAndIgnoresOthers) {
  const std::string digest(64, 'A');
  auto info = ParseManifest(R"({"latest_version":"1.2.0","minimum_supported_version":"1.1.0",
      "release_date":"2026-03-01","download_url":"https://u.example/r","notes":["a",null],
      "extra":{"x":1},"sha256":{"tamberly_v1.2.0_linux_arm":")" +
                            digest + R"(","other":null}} trailing garbage)");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->latest_version, "1.2.0");
  EXPECT_EQ(info->minimum_supported_version, "1.1.0");
  EXPECT_EQ(info->release_date, "2026-03-01");
  EXPECT_EQ(info->download_url, "https://u.example/r");
  EXPECT_EQ(info->notes, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(DigestFor(*info, "tamberly_v1.2.0_linux_arm"), std::string(64, 'a'));
  EXPECT_EQ(DigestFor(*info, "other"), std::nullopt);
}

TEST(ParseManifest, RefusesWhatIsNotTheManifest) {
  const char* bad[] = {
      "",
      "not json",
      R"({"latest_version":1})",
      R"({"latest_version":"1.2.0")",
      R"({"notes":"one note"})",
      R"({"notes":[1]})",
      R"({"sha256":"abc"})",
      R"({"sha256":{"tamberly_v1.2.0_linux_arm":12}})",
      R"(["latest_version"])",
  };
  for (const char* body : bad) EXPECT_FALSE(ParseManifest(body)) << body;
  // Null stands for absent, at the top as in members.
  EXPECT_TRUE(ParseManifest("null"));
  EXPECT_TRUE(ParseManifest(R"({"latest_version":null,"notes":null,"sha256":null})"));
}

// Lengths 63 and 65 and a 64-character value with a non-hex digit are all refused, like an asset
// with no entry.
TEST(DigestFor, TakesOnlyAWholeSha256) {
  RemoteUpdateInfo info;
  info.sha256 = {{"short", std::string(63, 'a')},
                  {"long", std::string(65, 'a')},
                  {"nothex", std::string(63, 'a') + "g"}};
  for (const char* asset : {"short", "long", "nothex", "absent"}) {
    EXPECT_EQ(DigestFor(info, asset), std::nullopt) << asset;
  }
}

}  // namespace
}  // namespace corvane::update
