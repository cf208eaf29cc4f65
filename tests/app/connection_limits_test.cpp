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

TEST(AddressKey, CountsIpv6ByItsSlash64AndMappedIpv4AsIpv4) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"127.0.0.2", "127.0.0.2"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressKey(asio::ip::make_address(c.address)), c.key) << c.address;
  }
}

// A table of open connections and what happened to them, as the server
// keeps it: a ticket per connection, and a log of the ones closed to make room.
class Table {
 public:
  Table(std::size_t total, std::size_t per_address)
      : limits_(ConnectionLimits::New({.total = total, .per_address = per_address})) {}

  // Opens connection `name` from `address`; false when it is refused.
  bool Open(const std::string& name, const char* address,
            ConnectionLimits::Refusal* why = nullptr) {
    auto ticket = limits_->Admit(
        asio::ip::make_address(address), [this, name] { displaced_.push_back(name); }, why);
    if (!ticket) return false;
    tickets_.emplace_back(name, std::move(*ticket));
    return true;
  }
  void Serve(const std::string& name) {
    for (auto& [n, t] : tickets_) {
      if (n == name) t.Served();
    }
  }
  void Close(const std::string& name) {
    tickets_.remove_if([&](const auto& entry) { return entry.first == name; });
  }
  std::vector<std::string> TakeDisplaced() { return std::exchange(displaced_, {}); }
  std::size_t open() const { return limits_->open(); }

 private:
  std::shared_ptr<ConnectionLimits> limits_;
  std::list<std::pair<std::string, ConnectionLimits::Ticket>> tickets_;
  std::vector<std::string> displaced_;
};

using Displaced = std::vector<std::string>;

TEST(ConnectionLimits, TheOldestUnservedConnectionMakesRoomElseTheNewOneIsRefused) {
  Table t(4, 4);
  for (const char* name : {"s1", "i1", "s2", "i2"}) ASSERT_TRUE(t.Open(name, "192.0.2.1"));
  t.Serve("s1");
  t.Serve("s2");

  // Full: the oldest connection without a request goes, then the next oldest.
  EXPECT_TRUE(t.Open("n1", "192.0.2.2"));
  EXPECT_EQ(t.TakeDisplaced(), Displaced{"i1"});
  EXPECT_TRUE(t.Open("n2", "192.0.2.3"));
  EXPECT_EQ(t.TakeDisplaced(), Displaced{"i2"});
  EXPECT_EQ(t.open(), 4u);

  // Every connection has served a request: the newcomer is refused.
  t.Serve("n1");
  t.Serve("n2");
  ConnectionLimits::Refusal why{};
  EXPECT_FALSE(t.Open("n3", "192.0.2.4", &why));
  EXPECT_EQ(why, ConnectionLimits::Refusal::kTotal);
  EXPECT_TRUE(t.TakeDisplaced().empty());

  // A closed connection gives its place back.
  t.Close("s1");
  EXPECT_EQ(t.open(), 3u);
  EXPECT_TRUE(t.Open("n4", "192.0.2.4"));
  EXPECT_TRUE(t.TakeDisplaced().empty());
}

TEST(ConnectionLimits, PerAddressCapDisplacesOnlyThatAddressesConnections) {
  Table t(100, 2);
  ASSERT_TRUE(t.Open("other-idle", "192.0.2.9"));  // older, but of another address
  ASSERT_TRUE(t.Open("a-served", "192.0.2.1"));
  ASSERT_TRUE(t.Open("a-idle", "::ffff:192.0.2.1"));  // the same client, mapped
  t.Serve("a-served");

  EXPECT_TRUE(t.Open("a-new", "192.0.2.1"));
  EXPECT_EQ(t.TakeDisplaced(), Displaced{"a-idle"});

  t.Serve("a-new");
  ConnectionLimits::Refusal why{};
  EXPECT_FALSE(t.Open("a-refused", "192.0.2.1", &why));
  EXPECT_EQ(why, ConnectionLimits::Refusal::kPerAddress);
  EXPECT_TRUE(t.TakeDisplaced().empty());

  // One IPv6 /64 is one client; the next /64 is another.
  EXPECT_TRUE(t.Open("v6-a", "2001:db8:0:1::1"));
  EXPECT_TRUE(t.Open("v6-b", "2001:db8:0:1::2"));
  t.Serve("v6-a");
  t.Serve("v6-b");
  EXPECT_FALSE(t.Open("v6-c", "2001:db8:0:1:8000::3"));
  EXPECT_TRUE(t.Open("v6-d", "2001:db8:0:2::1"));
  EXPECT_TRUE(t.TakeDisplaced().empty());

  // Other addresses were never touched.
  t.Close("other-idle");
  EXPECT_EQ(t.open(), 5u);
}

TEST(ConnectionLimits, TicketsOutliveTheirTableSafely) {
  std::optional<ConnectionLimits::Ticket> kept;
  {
    auto limits = ConnectionLimits::New({.total = 1, .per_address = 1});
    auto ticket = limits->Admit(asio::ip::make_address("192.0.2.1"), [] {});
    ASSERT_TRUE(ticket);
    kept.emplace(std::move(*ticket));
  }
  kept->Served();
  kept.reset();  // gives its place back to a table only the ticket still holds
}

}  // namespace
}  // namespace corvane::app
