#include "api/json_records.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/json.h"

namespace corvane::api {
namespace {

using namespace std::string_literals;

std::chrono::system_clock::time_point At(std::int64_t unix_seconds, std::int64_t nanos = 0) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanos)));
}

// A listing writes vouchers straight into the body; its bytes must be those of
// the record's JSON value written by AppendJson.
TEST(VoucherJsonTest, AppendVoucherJsonWritesTheBytesOfToJsonValue) {
  std::vector<models::Voucher> vouchers(6);
  vouchers[0].name = "ABCD2345";
  vouchers[0].profile = "default";
  vouchers[0].validity = "1 day";
  vouchers[0].expires_at = At(1797401666);
  vouchers[0].comment = "exp:2026-12-16 07:14:26|validity:1 day|profile:default";
  vouchers[0].bytes_up = 123;
  vouchers[0].bytes_down = std::numeric_limits<std::int64_t>::max();
  vouchers[0].up_rate = 5;
  vouchers[0].down_rate = -7;
  vouchers[0].online = true;
  vouchers[0].expired = true;

  vouchers[1].name = "<b>&\"\\\n\x01\x7f"s;
  vouchers[1].profile = "x\xffy\xC0\xAF\u2028\u2029 é ✓ 😀";
  vouchers[1].validity = "a\0b"s;
  vouchers[1].comment = "\xE2\x82";
  vouchers[1].bytes_down = std::numeric_limits<std::int64_t>::min();

  vouchers[2].expires_at = At(1784182466, 500'000'000);  // with a fraction
  vouchers[3].expires_at = At(1797401666);               // repeats the first
  // A password of its own and limits: members of their own, after the others.
  vouchers[4].name = "cafe2x9m";
  vouchers[4].password = "k7<q>&\"";
  vouchers[4].limit_bytes_total = 1;
  vouchers[4].limit_uptime = std::numeric_limits<std::int64_t>::max();
  vouchers[5].limit_uptime = 5400;

  std::string got;
  std::string want;
  RFC3339Memo memo;
  for (const auto& v : vouchers) {
    AppendVoucherJson(got, v, memo);
    AppendJson(want, ToJsonValue(v));
  }
  EXPECT_EQ(got, want);
  EXPECT_NE(got.find(R"("online":false,"password":"k7\u003cq\u003e\u0026\"",)"
                     R"("limit_bytes_total":1,"limit_uptime":9223372036854775807})"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find(R"("online":false,"limit_uptime":5400})"), std::string::npos) << got;
}

}  // namespace
}  // namespace corvane::api
