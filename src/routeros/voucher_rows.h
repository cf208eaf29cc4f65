// The router's rows read as vouchers: which hotspot users are vouchers and what
// their rows say, and the live state that the active sessions add. The comment
// format itself is a voucher rule (vouchers/voucher_rules.h); this is where the
// router's attribute names and number texts are read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/zone_rules.h"
#include "models/voucher.h"
#include "routeros/wire.h"

namespace corvane::routeros {

// The instants of expiry texts read during one listing. Vouchers made in one
// batch share their expiry text, so a listing holds far fewer distinct texts
// than vouchers; each is converted once, from this machine's local time or
// from the zone given. Only valid while the time zone stays as it is, so it
// lives no longer than one listing.
class ExpiryMemo {
 public:
  ExpiryMemo() = default;
  // Reads expiry texts in `zone`; null: in this machine's zone.
  explicit ExpiryMemo(std::shared_ptr<const ZoneRules> zone) : zone_(std::move(zone)) {}

  std::optional<std::chrono::system_clock::time_point> Parse(std::string_view text);

 private:
  std::shared_ptr<const ZoneRules> zone_;
  // Looked up by string_view, so a hit allocates nothing.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::optional<std::chrono::system_clock::time_point>, TextHash,
                     std::equal_to<>>
      known_;
};

// A "/ip/hotspot/user/print" row as a voucher, or nothing when its comment does
// not mark it as one. The row's texts are moved into the voucher. What depends
// on the moment of listing and on the active sessions (`expired`, `online` and the
// rates) is left for SetLiveState.
std::optional<models::Voucher> VoucherFromUser(Sentence& user, ExpiryMemo& expiries);

// The live rates of one user's hotspot session, in bits per second.
struct SessionRates {
  std::int64_t up_rate = 0;    // "rx-rate"
  std::int64_t down_rate = 0;  // "tx-rate"
};
// User name to rates; a user with several sessions has the last one's.
using LiveSessions = std::unordered_map<std::string, SessionRates>;

// The "/ip/hotspot/active/print" rows by user; rows without a user are skipped.
LiveSessions LiveSessionsOf(const std::vector<Sentence>& active);

// `expired` against `listed_at`, and `online` with the rates of the user's session
// when there is one.
void SetLiveState(models::Voucher& v, const LiveSessions& active,
                  std::chrono::system_clock::time_point listed_at);

}  // namespace corvane::routeros
