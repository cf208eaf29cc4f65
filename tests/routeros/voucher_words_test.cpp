// The words of one voucher's add command.
#include "routeros/voucher_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::routeros {
namespace {

using Words = std::vector<std::string>;

// The add words always come in the order path, name, password, profile, comment. Limit words
// follow only for limits that are given, and a voucher with no limits gets no limit words at all.
TEST(VoucherWordsTest, LimitsFollowOnlyWhenSet) {
  const std::string comment = "exp:2030-01-02 03:04:05|validity:1 day|profile:gold";
  EXPECT_EQ(
      VoucherAddWords(
          {.name = "AB23CD45", .password = "AB23CD45", .profile = "gold", .comment = comment}),
      (Words{"/ip/hotspot/user/add", "=name=AB23CD45", "=password=AB23CD45", "=profile=gold",
             "=comment=" + comment}));
  // The byte limit is written as a plain decimal. The uptime of 5400 seconds, which is 3600 plus
  // 1800, is written as "1h30m".
  EXPECT_EQ(
      VoucherAddWords({.name = "cafe2x9mnp",
                       .password = "k7q2m8zt3a",
                       .profile = "gold",
                       .comment = comment,
                       .limit_bytes_total = 1'073'741'824,
                       .limit_uptime = 5400}),
      (Words{"/ip/hotspot/user/add", "=name=cafe2x9mnp", "=password=k7q2m8zt3a", "=profile=gold",
             "=comment=" + comment, "=limit-bytes-total=1073741824", "=limit-uptime=1h30m"}));
  // An uptime of 2 * 86400 = 172800 seconds is written as whole days, "2d", and with no byte limit
  // only the uptime word follows the comment.
  EXPECT_EQ(VoucherAddWords({.name = "123456",
                             .password = "123456",
                             .profile = "default",
                             .comment = comment,
                             .limit_uptime = 2 * 86400}),
            (Words{"/ip/hotspot/user/add", "=name=123456", "=password=123456", "=profile=default",
                   "=comment=" + comment, "=limit-uptime=2d"}));
}

}  // namespace
}  // namespace corvane::routeros
