// The router-side voucher expiry: a cleanup script that removes every hotspot
// user whose voucher comment shows an expiry in the past, and a scheduler entry
// that runs it hourly and at every router start. Once installed, expiry works
// whether or not this program is running.
#pragma once

#include <string_view>

namespace corvane::routeros {

inline constexpr std::string_view kExpiryScriptName = "voucher-expiry-cleanup";
inline constexpr std::string_view kExpirySchedulerName = "voucher-expiry-scheduler";

// Characters 4 to 22 of a voucher comment are its 19-character local expiry
// time; the router converts them with :totime and compares against its own
// clock. Setup never rewrites an installed script, so every router keeps the
// text it first received: change it only with that in mind (ten lines, blanks
// for indentation, no line feed after the last one).
inline constexpr std::string_view kVoucherCleanupScript =
    "/ip hotspot user\n"
    ":foreach u in=[find where comment~\"exp:\"] do={\n"
    "    :local comment [get $u comment]\n"
    "    :local expPart [:pick $comment 4 23]\n"
    "    :local expDate [:totime $expPart]\n"
    "    :if ([:timestamp] > $expDate) do={\n"
    "        :log info (\"Removing expired voucher: \" . [get $u name])\n"
    "        remove $u\n"
    "    }\n"
    "}";

}  // namespace corvane::routeros
