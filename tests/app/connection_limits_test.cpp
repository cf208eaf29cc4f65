// The connection caps on their own: how addresses are counted, which
// connection gives way at a cap, and when a new one is refused instead.
#include "app/connection_limits.h"

#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {
namespace {

namespace asio = boost::asio;

TEST(AddressKey, CountsIpv6ByItsAddressAndItsSlash64AndMappedIpv4AsIpv4) {
  const struct {
    const char* address;
    const char* key;
    const char* prefix;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7", ""},
      {"127.0.0.2", "127.0.0.2", ""},
      {"::ffff:192.0.2.7", "192.0.2.7", ""},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::1", "::/64"},
  };
  for (const auto& c : cases) {
    const asio::ip::address a = asio::ip::make_address(c.address);
    EXPECT_EQ(AddressKey(a), c.key) << c.address;
    EXPECT_EQ(PrefixKey(a), c.prefix) << c.address;
  }
}

// A table of open connections and what happened to them, as the server
// keeps it: a ticket per connection, and a log of the ones closed to make room.
class Table {
 public:
  explicit Table(ConnectionLimits::Caps caps) : limits_(ConnectionLimits::New(caps)) {}

  // Opens connection `name` from `address`; false when it is refused.
  bool Open(const std::string& name, const char* address,
            ConnectionLimits::Refusal* why = nullptr) {
    auto ticket = limits_->Admit(
        asio::ip::make_address(address), [this, name] { displaced_.push_back(name); }, why);
    if (!ticket) return false;
    tickets_.emplace_back(name, std::move(*ticket));
    return true;
  }
  // A request head came in on `name`.
  void Busy(const std::string& name) { Of(name).Busy(); }
  // `name` answered and waits for its next request.
  void Idle(const std::string& name, bool signed_in = false) { Of(name).Idle(signed_in); }
  void Upgrade(const std::string& name) { Of(name).Upgraded(); }
  void Close(const std::string& name) {
    tickets_.remove_if([&](const auto& entry) { return entry.first == name; });
  }
  std::vector<std::string> TakeDisplaced() { return std::exchange(displaced_, {}); }
  std::size_t open() const { return limits_->open(); }

 private:
  ConnectionLimits::Ticket& Of(const std::string& name) {
    for (auto& [n, t] : tickets_) {
      if (n == name) return t;
    }
    ADD_FAILURE() << "no connection " << name;
    return tickets_.front().second;
  }

  std::shared_ptr<ConnectionLimits> limits_;
  std::list<std::pair<std::string, ConnectionLimits::Ticket>> tickets_;
  std::vector<std::string> displaced_;
};

using Displaced = std::vector<std::string>;

TEST(ConnectionLimits, TheLongestIdleConnectionMakesRoomElseTheNewOneIsRefused) {
  Table t({.total = 4, .per_address = 4});
  for (const char* name : {"busy", "fresh", "kept", "ws"}) ASSERT_TRUE(t.Open(name, "192.0.2.1"));
  t.Busy("busy");
  t.Busy("kept");
  t.Idle("kept");  // answered, now kept alive: idle since after "fresh"
  t.Busy("ws");
  t.Upgrade("ws");

  // Full: the connection idle the longest goes, kept-alive ones included.
  EXPECT_TRUE(t.Open("n1", "192.0.2.2"));
  EXPECT_EQ(t.TakeDisplaced(), Displaced{"fresh"});
  EXPECT_TRUE(t.Open("n2", "192.0.2.3"));
  EXPECT_EQ(t.TakeDisplaced(), Displaced{"kept"});
  EXPECT_EQ(t.open(), 4u);

  // A request in flight and a WebSocket are never displaced.
  t.Busy("n1");
  t.Busy("n2");
  ConnectionLimits::Refusal why{};
  EXPECT_FALSE(t.Open("n3", "192.0.2.4", &why));
  EXPECT_EQ(why, ConnectionLimits::Refusal::kTotal);
  EXPECT_TRUE(t.TakeDisplaced().empty());

  // An operator's idle connection goes after everybody else's, however long
  // it has been idle.
  t.Idle("n1", true);
  t.Idle("n2", false);
  EXPECT_TRUE(t.Open("n4", "192.0.2.4"));
  EXPECT_EQ(t.TakeDisplaced(), Displaced{"n2"});
  t.Busy("n4");
  EXPECT_TRUE(t.Open("n5", "192.0.2.5"));
  EXPECT_EQ(t.TakeDisplaced(), Displaced{"n1"});

  // A closed connection gives its place back.
  t.Close("busy");
  EXPECT_EQ(t.open(), 3u);
  EXPECT_TRUE(t.Open("n6", "192.0.2.6"));
  EXPECT_TRUE(t.TakeDisplaced().empty());
}

TEST(ConnectionLimits, PerAddressAndPrefixCapsDisplaceOnlyTheirOwnConnections) {
  Table t({.total = 100, .per_address = 2, .per_prefix = 3});
  ASSERT_TRUE(t.Open("other-idle", "192.0.2.9"));  // older, but of another address
  ASSERT_TRUE(t.Open("a-busy", "192.0.2.1"));
  ASSERT_TRUE(t.Open("a-idle", "::ffff:192.0.2.1"));  // the same client, mapped
  t.Busy("a-busy");

  EXPECT_TRUE(t.Open("a-new", "192.0.2.1"));
  EXPECT_EQ(t.TakeDisplaced(), Displaced{"a-idle"});

  t.Busy("a-new");
  ConnectionLimits::Refusal why{};
  EXPECT_FALSE(t.Open("a-refused", "192.0.2.1", &why));
  EXPECT_EQ(why, ConnectionLimits::Refusal::kPerAddress);
  EXPECT_TRUE(t.TakeDisplaced().empty());

  // IPv6 addresses count one by one, and their /64 together.
  EXPECT_TRUE(t.Open("v6-a", "2001:db8:0:1::1"));
  EXPECT_TRUE(t.Open("v6-b", "2001:db8:0:1::2"));
  EXPECT_TRUE(t.Open("v6-c", "2001:db8:0:1::3"));
  for (const char* name : {"v6-a", "v6-b", "v6-c"}) t.Busy(name);
  EXPECT_FALSE(t.Open("v6-d", "2001:db8:0:1:8000::4", &why));
  EXPECT_EQ(why, ConnectionLimits::Refusal::kPerPrefix);
  t.Idle("v6-b");
  EXPECT_TRUE(t.Open("v6-e", "2001:db8:0:1:8000::4"));
  EXPECT_EQ(t.TakeDisplaced(), Displaced{"v6-b"});
  EXPECT_TRUE(t.Open("v6-f", "2001:db8:0:2::1"));  // the next /64 is another
  EXPECT_TRUE(t.TakeDisplaced().empty());

  // Other addresses were never touched.
  t.Close("other-idle");
  EXPECT_EQ(t.open(), 6u);
}

TEST(ConnectionLimits, TicketsOutliveTheirTableSafely) {
  std::optional<ConnectionLimits::Ticket> kept;
  {
    auto limits = ConnectionLimits::New({.total = 1, .per_address = 1, .per_prefix = 1});
    auto ticket = limits->Admit(asio::ip::make_address("192.0.2.1"), [] {});
    ASSERT_TRUE(ticket);
    kept.emplace(std::move(*ticket));
  }
  kept->Busy();
  kept->Idle(true);
  kept.reset();  // gives its place back to a table only the ticket still holds
}

}  // namespace
}  // namespace corvane::app
