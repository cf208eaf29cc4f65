/*
 * Pins how ParseSemver turns text into three numbers, how SemverCmp, SemverGt and SemverLt order
 * versions, and that the build reports version 1.0.0.
 */
#include <gtest/gtest.h>

#include "update/semver.h"
#include "update/version.h"

namespace corvane::update {
namespace {

TEST(Semver, ReadsVersionsAsThreeNumbers) {
  const struct {
    const char* text;
    Semver want;
  } cases[] = {
      {"1.2.3", {1, 2, 3}},   {"v1.2.3", {1, 2, 3}},  {"1.2", {1, 2, 0}},
      {"1", {1, 0, 0}},       {"", {0, 0, 0}},        {"1.2.3-beta", {1, 2, 0}},
      {"1.2.3.4", {1, 2, 0}}, {"V1.0.0", {0, 0, 0}},  {"vv1.0.0", {0, 0, 0}},
      {"1.x.3", {1, 0, 3}},   {"1.10.0", {1, 10, 0}}, {"+1.2.3", {1, 2, 3}},
      {" 1.2.3", {0, 2, 3}},  {"1..3", {1, 0, 3}},
  };
  // Only one lower-case v is dropped; a part such as x reads as 0, and a suffix like -beta or a
  // fourth number turns the patch to 0.
  for (const auto& c : cases) EXPECT_EQ(ParseSemver(c.text), c.want) << c.text;
}

TEST(Semver, ComparesNumericallyPartByPart) {
  const struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.10.0", "1.9.9", 1},  {"1.9.9", "1.10.0", -1},    {"1.2", "1.2.0", 0},
      {"v1.0.0", "1.0.0", 0},  {"2.0.0", "1.99.99", 1},    {"1.0.1", "1.0.0", 1},
      {"V1.0.0", "0.0.1", -1}, {"1.2.3-beta", "1.2.0", 0},
  };
  for (const auto& c : cases) {
    // 1.10.0 above 1.9.9 shows that parts compare as numbers, not as text; Gt and Lt must agree
    // with the sign of SemverCmp.
    EXPECT_EQ(SemverCmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(SemverGt(c.a, c.b), c.want > 0) << c.a << " vs " << c.b;
    EXPECT_EQ(SemverLt(c.a, c.b), c.want < 0) << c.a << " vs " << c.b;
  }
}

TEST(Version, IsTheProjectVersion) {
  EXPECT_EQ(Version(), "1.0.0");
}

}  // namespace
}  // namespace corvane::update
