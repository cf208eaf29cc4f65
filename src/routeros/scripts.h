// Router scripts in general, and the router-side voucher expiry: a cleanup
// script that removes every hotspot user whose voucher comment shows an expiry
// in the past, and a scheduler entry that runs it hourly and at every router
// start. Once installed, expiry works whether or not this program is running.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "routeros/types.h"

namespace corvane::routeros {

class Client;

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

// Every script, in the router's order.
boost::asio::awaitable<Result<std::vector<Script>>> ListScripts(Client& client);
// Adds a script; the router judges the name and the source, and its refusal
// comes back as it is.
boost::asio::awaitable<Status> CreateScript(Client& client, std::string name, std::string source);
// Runs the script `name` now; the router's refusal comes back as it is.
boost::asio::awaitable<Status> RunScript(Client& client, std::string name);
// Removes the script `name`; "script <name> not found" when there is none.
boost::asio::awaitable<Status> DeleteScript(Client& client, std::string name);

// Every attribute of the expiry scheduler entry; none when it is not installed.
boost::asio::awaitable<Result<std::optional<AttributeMap>>> GetScheduler(Client& client);
// Installs the cleanup script and its scheduler entry, each only when no object
// of its name exists; what exists is never edited, so an operator's own changes
// survive every reconnect. Failures read "check script: ...", "create script:
// ...", "check scheduler: ..." or "create scheduler: ...".
boost::asio::awaitable<Status> SetupExpiryScheduler(Client& client);

// Whether a script's source is kVoucherCleanupScript. Line ends written as
// CR LF and blanks or line ends at the end do not count: an editor on the way
// may add them without changing what the script does.
bool IsExpiryScriptSource(std::string_view source);
// Whether a scheduler entry runs the cleanup script: its "on-event" names the
// script and it is not disabled. Its interval and start are the operator's to
// choose.
bool IsExpirySchedulerEntry(const AttributeMap& entry);

// What RepairExpiryCleanup did.
struct ExpiryRepair {
  bool script_added = false;
  bool script_replaced = false;
  bool scheduler_added = false;
  bool scheduler_replaced = false;
};

// SetupExpiryScheduler, and also sets an installed script whose source is not
// ours back to kVoucherCleanupScript and an entry that does not run it back to
// an hourly run of it at every start: the fix an admin confirms when the
// router check finds an edited copy. Failures read "check script: ...",
// "create script: ...", "update script: ..." and the same for "scheduler".
boost::asio::awaitable<Result<ExpiryRepair>> RepairExpiryCleanup(Client& client);

}  // namespace corvane::routeros
