// The options of a batch: their rules and messages, and the codes that the
// alphabets and lengths they choose give.
#include "vouchers/voucher_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "vouchers/voucher_rules.h"

namespace corvane::vouchers {
namespace {

// Empty requested options must give the default alphabet, length 8, no prefix, a shared password
// and no limits.
TEST(VoucherOptionsTest, AbsentOptionsAreTheVouchersOfOld) {
  auto options = CheckOptions({});
  ASSERT_TRUE(options) << options.error().message;
  EXPECT_EQ(options->alphabet, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
  EXPECT_EQ(options->length, 8u);
  EXPECT_EQ(options->prefix, "");
  EXPECT_FALSE(options->separate_password);
  EXPECT_FALSE(options->limit_bytes_total);
  EXPECT_FALSE(options->limit_uptime);
}

TEST(VoucherOptionsTest, ValidOptionsAreTaken) {
  // The readable alphabet is lowercase without l, o, 0 and 1. The default alphabet leaves out I,
  // O, 0 and 1 instead.
  RequestedOptions asked{.length = 16,
                         .charset = "readable",
                         .prefix = "Wi5abc",
                         .password = "separate",
                         .limit_bytes_total = 500'000'000,
                         .limit_uptime = 5400};
  auto options = CheckOptions(asked);
  ASSERT_TRUE(options) << options.error().message;
  EXPECT_EQ(options->alphabet, "abcdefghijkmnpqrstuvwxyz23456789");
  EXPECT_EQ(options->length, 16u);
  EXPECT_EQ(options->prefix, "Wi5abc");
  EXPECT_TRUE(options->separate_password);
  EXPECT_EQ(options->limit_bytes_total, 500'000'000);
  EXPECT_EQ(options->limit_uptime, 5400);

  // Assigning a designated initializer resets every member not named to its default, so this
  // request carries no limits.
  asked = {.length = 6, .charset = "digits", .prefix = "", .password = "same"};
  options = CheckOptions(asked);
  ASSERT_TRUE(options) << options.error().message;
  EXPECT_EQ(options->alphabet, "0123456789");
  EXPECT_EQ(options->length, 6u);
  EXPECT_FALSE(options->separate_password);

  // With only the charset named, everything else falls back to the defaults. Upper keeps all 26
  // letters and 10 digits.
  asked = {.charset = "upper"};
  options = CheckOptions(asked);
  ASSERT_TRUE(options) << options.error().message;
  EXPECT_EQ(options->alphabet, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  // AlphabetNamed gives something that is dereferenced, and "default" maps to the same alphabet as
  // the default codes.
  EXPECT_EQ(AlphabetNamed("default"), kVoucherAlphabet);
}

// 0x1'0000'0008 is 4,294,967,304, whose low 32 bits read as 8, so the length check has to see the
// full value. Charset names match case-sensitively, and an empty string is a bad value, not an
// absent one.
TEST(VoucherOptionsTest, EachBrokenRuleNamesItsMember) {
  const struct {
    RequestedOptions asked;
    const char* message;
  } cases[] = {
      {{.length = 5}, "length must be between 6 and 16"},
      {{.length = 17}, "length must be between 6 and 16"},
      {{.length = -8}, "length must be between 6 and 16"},
      {{.length = 0x1'0000'0008}, "length must be between 6 and 16"},
      {{.charset = "Digits"}, "charset must be one of default, digits, upper, readable"},
      {{.charset = ""}, "charset must be one of default, digits, upper, readable"},
      {{.prefix = "ABCDEFG"}, "prefix must be at most 6 letters or digits"},
      {{.prefix = "AB-C"}, "prefix must be at most 6 letters or digits"},
      {{.prefix = "A B"}, "prefix must be at most 6 letters or digits"},
      {{.prefix = "\xc3\xa9"}, "prefix must be at most 6 letters or digits"},
      {{.password = "other"}, "password must be same or separate"},
      {{.password = ""}, "password must be same or separate"},
      {{.limit_bytes_total = 0}, "limit_bytes_total must be a whole number above 0"},
      {{.limit_bytes_total = -1}, "limit_bytes_total must be a whole number above 0"},
      {{.limit_uptime = 0}, "limit_uptime must be a whole number of seconds above 0"},
      {{.limit_uptime = -60}, "limit_uptime must be a whole number of seconds above 0"},
  };
  for (const auto& c : cases) {
    auto options = CheckOptions(c.asked);
    // The expected message is streamed, so a failure shows which case was accepted.
    ASSERT_FALSE(options) << c.message;
    EXPECT_EQ(options.error().message, c.message);
    EXPECT_EQ(options.error().kind, ErrorKind::kInvalidInput);
  }
}

TEST(VoucherOptionsTest, CodesAreOfTheirAlphabetAndLength) {
  for (const char* charset : {"default", "digits", "upper", "readable"}) {
    const std::string_view alphabet = *AlphabetNamed(charset);
    // Each alphabet is tried at the shortest, a middle and the longest allowed length.
    for (std::size_t length : {kMinCodeLength, std::size_t{11}, kMaxCodeLength}) {
      SCOPED_TRACE(std::string(charset) + " " + std::to_string(length));
      CodeSource source(alphabet, length);
      std::set<char> seen;
      // Enough codes to take several of the source's draws, and to see every
      // character of the alphabet.
      for (int i = 0; i < 300; ++i) {
        const std::string code = source.Next();
        ASSERT_EQ(code.size(), length);
        for (const char c : code) {
          ASSERT_NE(alphabet.find(c), std::string_view::npos) << code;
          seen.insert(c);
        }
      }
      // At least 300 × 6 = 1,800 characters are drawn, so each character of even the 36-symbol
      // alphabet should appear.
      EXPECT_EQ(seen.size(), alphabet.size());
    }
  }
}

TEST(VoucherOptionsTest, AlphabetsThatDoNotDivideAByteStayEven) {
  // Bytes simply taken modulo the size would favour the first characters:
  // digits 0-5 over 6-9 by 26 to 25, the first four of 36 by 8 to 7. Every
  // character's count stays within five standard deviations of an even share,
  // a bound both of those biases break by far.
  for (const std::string_view alphabet : {kDigitsAlphabet, kUpperAlphabet}) {
    SCOPED_TRACE(alphabet);
    CodeSource source(alphabet, 12);
    std::vector<double> counts(alphabet.size());
    constexpr int kCodes = 120'000;
    for (int i = 0; i < kCodes; ++i) {
      // find gives each character's index in the alphabet. This relies on every drawn character
      // being in it, which the previous test checks.
      for (const char c : source.Next()) ++counts[alphabet.find(c)];
    }
    const double p = 1.0 / static_cast<double>(alphabet.size());
    // For digits: 120,000 codes × 12 characters = 1,440,000 draws, so expected = 144,000 and sigma
    // = √(144,000 × 0.9) = 360, giving a bound of 1,800. Modulo bias would give digit 0 a count of
    // 1,440,000 × 26/256 = 146,250, which is 2,250 over. For 36 symbols: expected = 40,000 and 5σ
    // ≈ 986, while a biased first character would reach 45,000.
    const double expected = kCodes * 12.0 * p;
    const double sigma = std::sqrt(expected * (1 - p));
    for (std::size_t k = 0; k < counts.size(); ++k) {
      EXPECT_NEAR(counts[k], expected, 5 * sigma) << alphabet[k];
    }
  }
}

}  // namespace
}  // namespace corvane::vouchers
