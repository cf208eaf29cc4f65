#include "common/go_format.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(QuoteTest, EscapesWhatDoesNotPrintAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"ether1", R"("ether1")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff\xc3", R"("\xff\xc3")"},          // invalid UTF-8, byte by byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is invalid too
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\""},
      // C1 control, no-break space, zero-width space, line separator, BOM.
      {"a\xc2\x85"
       "b\xc2\xa0"
       "c\xe2\x80\x8b"
       "d\xe2\x80\xa8"
       "e\xef\xbb\xbf",
       R"("a\u0085b\u00a0c\u200bd\u2028e\ufeff")"},
      // Private use, a plane's last code point, a tag character.
      {"\xee\x80\x80\xf0\x9f\xbf\xbf\xf3\xa0\x80\x81", R"("\ue000\U0001ffff\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace corvane
