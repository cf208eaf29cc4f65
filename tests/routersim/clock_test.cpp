// The simulated router's clock, version and NTP client: what
// /system/resource, /system/clock and /system/ntp/client print for each
// RouterOS generation, zone and skew, the settings refused, and the voucher
// cleanup running on the router's clock rather than the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "common/zone_rules.h"
#include "routersim/simulator.h"
#include "test_client.h"

namespace routersim {
namespace {

namespace chr = std::chrono;
using testing::Attr;
using testing::TestClient;
using testing::Words;

// Default options with live_traffic switched off. The fixture and the refused-start case both
// build from these.
Options QuietOptions() {
  Options o;
  o.live_traffic = false;
  return o;
}

class ClockTest : public ::testing::Test {
 protected:
  // Starts the simulator, connects a test client to its port and logs in. A failed assertion here
  // ends the test before the body runs.
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    client_ = TestClient::Connect(sim_.port());
    ASSERT_TRUE(client_->connected()) << client_->connect_error();
    ASSERT_TRUE(client_->Login("admin", "secret"));
  }

  // The single row a singleton menu prints.
  Words Row(const std::string& menu) {
    // A singleton menu replies with one !re row and the !done sentence, hence two sentences. On an
    // empty reply the row is returned as empty Words.
    const std::vector<Words> reply = client_->Call({menu + "/print"});
    EXPECT_EQ(reply.size(), 2u) << menu;
    return reply.empty() ? Words{} : reply.front();
  }

  Simulator sim_{QuietOptions()};
  std::unique_ptr<TestClient> client_;
};

// The router's wall clock at `t` in a zone `offset` east of UTC, as both
// generations print it, written here with the C library's UTC formatting.
std::pair<std::string, std::string> DateAndTime(chr::sys_seconds t, chr::seconds offset, bool iso) {
  // Adding the zone offset before gmtime_r makes UTC formatting produce the zone's wall time. The
  // older form prints the month abbreviation, lowered here to match the router.
  const std::time_t wall = chr::system_clock::to_time_t(t + offset);
  std::tm tm{};
  gmtime_r(&wall, &tm);
  char date[32];
  char time[16];
  std::strftime(date, sizeof date, iso ? "%Y-%m-%d" : "%b/%d/%Y", &tm);
  std::strftime(time, sizeof time, "%H:%M:%S", &tm);
  std::string d = date;
  std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return std::tolower(c); });
  return {d, time};
}

chr::sys_seconds Now() {
  return chr::floor<chr::seconds>(chr::system_clock::now());
}

TEST_F(ClockTest, PrintsInTheFormatOfTheVersionItPlays) {
  const struct {
    std::string version;
    std::string printed;
    bool iso;
    bool autodetect;
    std::vector<std::string> ntp_members;
  } cases[] = {
      {"6.20",
       "6.20 (stable)",
       false,
       false,
       {"enabled", "mode", "primary-ntp", "secondary-ntp", "server-dns-names"}},
      {"6.49.10",
       "6.49.10 (stable)",
       false,
       true,
       {"enabled", "mode", "primary-ntp", "secondary-ntp", "server-dns-names"}},
      {"7.9.2 (stable)",
       "7.9.2 (stable)",
       false,
       true,
       {"enabled", "mode", "servers", "vrf", "status"}},
      {"7.10", "7.10 (stable)", true, true, {"enabled", "mode", "servers", "vrf", "status"}},
      {"7.14.2", "7.14.2 (stable)", true, true, {"enabled", "mode", "servers", "vrf", "status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Asia/Kathmandu is used because its offset is not a whole number of hours: 20700 seconds is 5
    // h 45 min, printed as "+05:45".
    ASSERT_TRUE(sim_.SetClock({.ros_version = c.version, .zone = "Asia/Kathmandu"}));
    EXPECT_EQ(Attr(Row("/system/resource"), "version"), c.printed);

    // The wall time is taken before and after the print, so a second that ticks over during the
    // call still matches one of the two.
    const chr::sys_seconds before = Now();
    const Words clock = Row("/system/clock");
    const chr::sys_seconds after = Now();
    const auto [date, time] = DateAndTime(before, chr::seconds(20700), c.iso);
    const auto [date2, time2] = DateAndTime(after, chr::seconds(20700), c.iso);
    EXPECT_TRUE(Attr(clock, "date") == date || Attr(clock, "date") == date2) << Attr(clock, "date");
    EXPECT_TRUE(Attr(clock, "time") == time || Attr(clock, "time") == time2) << Attr(clock, "time");
    EXPECT_EQ(Attr(clock, "gmt-offset"), "+05:45");
    EXPECT_EQ(Attr(clock, "time-zone-name"), "Asia/Kathmandu");
    EXPECT_EQ(Attr(clock, "dst-active"), "false");
    const bool has_autodetect = std::any_of(clock.begin(), clock.end(), [](const std::string& w) {
      return w.starts_with("=time-zone-autodetect=");
    });
    EXPECT_EQ(has_autodetect, c.autodetect);

    const Words ntp = Row("/system/ntp/client");
    std::vector<std::string> members;
    for (size_t i = 1; i < ntp.size(); ++i) {
      // Each word is "=name=value". Taking the text from index 1 up to the second '=' gives the
      // name, and starting at index 1 skips the reply word.
      members.push_back(ntp[i].substr(1, ntp[i].find('=', 1) - 1));
    }
    EXPECT_EQ(members, c.ntp_members);
    EXPECT_EQ(Attr(ntp, "enabled"), "true");
  }
}

TEST_F(ClockTest, ZoneAndSkewMoveTheClock) {
  const struct {
    std::string zone;
    int skew;
  } cases[] = {
      {"America/St_Johns", -300},
      {"Europe/Berlin", 7200},
      {"Australia/Sydney", 0},
      {"UTC", -86400 * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ASSERT_TRUE(sim_.SetClock({.zone = c.zone, .skew = chr::seconds(c.skew)}));
    const corvane::Result<corvane::ZoneRules> zone = corvane::ZoneRules::Load(c.zone);
    ASSERT_TRUE(zone);
    // The router's clock is the real clock shifted by the configured skew. The expected offset and
    // DST flag come from the zone rules at that instant.
    const chr::sys_seconds router_now = Now() + chr::seconds(c.skew);
    const Words clock = Row("/system/clock");
    const chr::seconds offset = zone->UtcOffsetAt(router_now);
    // The offset is printed as sign, hours and minutes. For example, -210 minutes gives "-03:30".
    const long long minutes = offset.count() / 60;
    char want_offset[48];
    std::snprintf(want_offset, sizeof want_offset, "%c%02lld:%02lld", minutes < 0 ? '-' : '+',
                  std::llabs(minutes) / 60, std::llabs(minutes) % 60);
    EXPECT_EQ(Attr(clock, "gmt-offset"), want_offset);
    EXPECT_EQ(Attr(clock, "dst-active"), zone->At(router_now).dst ? "true" : "false");
    // Read back within two seconds of the skewed time.
    bool near = false;
    // The window from one second before to two seconds after allows for time passing between Now()
    // and the router's print.
    for (int s = -1; s <= 2; ++s) {
      const auto [date, time] = DateAndTime(router_now + chr::seconds(s), offset, true);
      near = near || (Attr(clock, "date") == date && Attr(clock, "time") == time);
    }
    EXPECT_TRUE(near) << Attr(clock, "date") << ' ' << Attr(clock, "time");
  }
}

TEST_F(ClockTest, RefusedSettingsChangeNothing) {
  ASSERT_TRUE(sim_.SetClock({.ros_version = "6.49.10", .zone = "Europe/Berlin"}));
  const struct {
    ClockSettings settings;
    std::string message;
  } cases[] = {
      {{.ros_version = "seven"}, "invalid RouterOS version \"seven\""},
      {{.ros_version = "7"}, "invalid RouterOS version \"7\""},
      {{.zone = "Nowhere/Atlantis"},
       "open /usr/share/zoneinfo/Nowhere/Atlantis: no such zone file"},
      {{.zone = "../../etc/passwd"}, "invalid time zone name \"../../etc/passwd\""},
  };
  for (const auto& c : cases) {
    const corvane::Status st = sim_.SetClock(c.settings);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, c.message);
  }
  EXPECT_EQ(sim_.Clock().ros_version, "6.49.10");
  EXPECT_EQ(Attr(Row("/system/clock"), "time-zone-name"), "Europe/Berlin");

  // A bad zone in the start options makes Start fail with the same message that SetClock gives.
  Options bad = QuietOptions();
  bad.clock.zone = "Nowhere/Atlantis";
  Simulator refused(bad);
  const corvane::Status st = refused.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "open /usr/share/zoneinfo/Nowhere/Atlantis: no such zone file");
}

TEST_F(ClockTest, NtpOffAndSetThroughTheApi) {
  // With NTP off on version 7.16, the client row prints enabled=false and status "stopped". A set
  // through the API turns it back on.
  ASSERT_TRUE(sim_.SetClock({.ros_version = "7.16", .ntp_enabled = false}));
  EXPECT_EQ(Attr(Row("/system/ntp/client"), "enabled"), "false");
  EXPECT_EQ(Attr(Row("/system/ntp/client"), "status"), "stopped");
  EXPECT_EQ(client_->Call({"/system/ntp/client/set", "=enabled=yes"}).back(), Words{"!done"});
  EXPECT_EQ(Attr(Row("/system/ntp/client"), "enabled"), "true");
}

// A voucher comment holds a wall-clock time; the router compares it with its
// own clock in its own zone. Ten minutes from now here is already past on a
// router an hour ahead, and on one whose zone is an hour east of ours.
TEST_F(ClockTest, CleanupRunsOnTheRoutersClock) {
  const corvane::ZoneRules here = corvane::LocalZoneRules();
  const chr::sys_seconds expiry = Now() + chr::minutes(10);
  // The expiry is written in the local zone, in the ISO date form, inside the voucher comment.
  const auto [date, time] = DateAndTime(expiry, here.UtcOffsetAt(expiry), true);
  const std::string comment = "exp:" + date + " " + time + "|validity:1 day|profile:default";
  // The router's offset for the east case is the local offset plus one hour, truncated to whole
  // hours. Zero maps to "UTC"; otherwise the Etc/GMT name takes the opposite sign.
  const chr::seconds east_of_here = here.UtcOffsetAt(expiry) + chr::hours(1);
  const int hours = static_cast<int>(east_of_here.count() / 3600);
  // Etc/GMT-N is N hours east of UTC.
  const std::string east_zone =
      hours == 0 ? "UTC"
                 : "Etc/GMT" + std::string(hours > 0 ? "-" : "+") + std::to_string(std::abs(hours));
  const struct {
    std::string name;
    ClockSettings settings;
    bool removed;
  } cases[] = {
      {"same clock and zone", {}, false},
      {"router an hour ahead", {.skew = chr::hours(1)}, true},
      {"router an hour behind", {.skew = chr::hours(-1)}, false},
      {"router an hour east", {.zone = east_zone}, true},
  };
  // Installs kVoucherCleanupScript as a script and checks that the last sentence of the reply
  // starts with !done.
  ASSERT_EQ(client_
                ->Call({"/system/script/add", "=name=voucher-expiry-cleanup",
                        "=source=" + std::string(kVoucherCleanupScript)})
                .back()
                .front(),
            "!done");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a table holding only voucher V1, before that case's clock settings are
    // applied.
    sim_.Clear("/ip/hotspot/user");
    sim_.Add("/ip/hotspot/user", {{"name", "V1"}, {"password", "V1"}, {"comment", comment}});
    ASSERT_TRUE(sim_.SetClock(c.settings));
    ASSERT_EQ(client_->Call({"/system/script/run", "=name=voucher-expiry-cleanup"}).back(),
              Words{"!done"});
    // The voucher is gone exactly when the router's clock in its own zone has passed the expiry
    // written in the comment.
    EXPECT_EQ(sim_.Table("/ip/hotspot/user").empty(), c.removed);
  }
}

}  // namespace
}  // namespace routersim
