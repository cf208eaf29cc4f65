/*
 * Tests the control link that drives a simulator from another process. Writer appends typed values
 * to a sentence as words, Channel carries the sentence over one end of a connected Unix socket
 * pair, and Reader takes the values back in the same order, starting at the index just after the
 * operation word. Reader records any failed read in ok() rather than stopping, so a test makes
 * every read first and checks ok() at the end. The serve test runs Serve on one end in a thread
 * and checks each reply, which starts with "ok" or with "error" followed by one reason.
 */
#include "routersim/control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

namespace routersim::control {
namespace {

// Both ends of a connected socket pair.
struct Pair {
  // Failures here use EXPECT because gtest's fatal ASSERT macros cannot be used in a constructor.
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Only fds[0] is owned, by the Channel; the raw theirs descriptor is left to each test to
    // wrap, close or pass to Serve.
    ours = std::make_unique<Channel>(fds[0]);
    theirs = fds[1];
  }
  std::unique_ptr<Channel> ours;
  int theirs = -1;
};

TEST(ControlChannelTest, ValuesSurviveTheTripWordForWord) {
  Options options;
  options.address = "127.0.0.9";
  options.password = "";  // an empty word would end the sentence
  // The largest 64-bit value checks that the seed keeps its full range on the way through.
  options.random_seed = UINT64_MAX;
  // A port of zero must come back as a present optional holding 0, not as an unset one.
  options.ssh_port = 0;
  options.tls_without_certificate = true;
  options.clock = {.ros_version = "6.49.10 (long-term)",
                   .zone = "America/St_Johns",
                   .skew = std::chrono::seconds(-5400),
                   .ntp_enabled = false};
  options.rtt = std::chrono::milliseconds(50);
  options.rtt_jitter = std::chrono::milliseconds(7);
  options.out_of_order = true;
  // The first entry holds an empty value, an embedded NUL and a 0xff byte (the length 4 keeps the
  // NUL from ending the literal); the second holds no attributes at all.
  const std::vector<Entry> entries = {
      {{{".id", "*1"}, {"comment", ""}, {"name", std::string("a\0b\xff", 4)}}},
      {{}},
  };
  // The second command is empty, so an empty list must survive as an element of its own.
  const std::vector<Command> commands = {{"/ip/hotspot/user/print", "?name="}, {}};

  wire::Sentence sent{"op"};
  // Reader must take the values back in exactly this order: settings, entries, commands, text,
  // number.
  Writer(sent).Settings(options).Entries(entries).Commands(commands).Text("").Number(-5);
  Pair pair;
  // Wrapping the other descriptor lets both ends use the same framing.
  Channel theirs(pair.theirs);
  ASSERT_TRUE(pair.ours->Send(sent));
  auto got = theirs.Receive(5000);
  ASSERT_TRUE(got) << got.error().message;

  // Index 1 skips the operation word "op".
  Reader in(*got, 1);
  const Options back = in.Settings();
  EXPECT_EQ(back.address, "127.0.0.9");
  EXPECT_EQ(back.password, "");
  EXPECT_EQ(back.random_seed, UINT64_MAX);
  EXPECT_EQ(back.ssh_port, std::optional<uint16_t>(0));
  // tls_self_signed was never set, so the default has to come back unchanged.
  EXPECT_FALSE(back.tls_self_signed);
  EXPECT_TRUE(back.tls_without_certificate);
  EXPECT_EQ(back.clock.ros_version, "6.49.10 (long-term)");
  EXPECT_EQ(back.clock.zone, "America/St_Johns");
  EXPECT_EQ(back.clock.skew, std::chrono::seconds(-5400));
  EXPECT_FALSE(back.clock.ntp_enabled);
  EXPECT_EQ(back.rtt, std::chrono::milliseconds(50));
  EXPECT_EQ(back.rtt_jitter, std::chrono::milliseconds(7));
  EXPECT_TRUE(back.out_of_order);
  const std::vector<Entry> entries_back = in.Entries();
  ASSERT_EQ(entries_back.size(), 2u);
  EXPECT_EQ(entries_back[0].attributes, entries[0].attributes);
  EXPECT_TRUE(entries_back[1].attributes.empty());
  EXPECT_EQ(in.Commands(), commands);
  EXPECT_EQ(in.Text(), "");
  EXPECT_EQ(in.Number(), -5);
  EXPECT_TRUE(in.ok());
  in.Text();  // past the end
  EXPECT_FALSE(in.ok());
}

TEST(ControlChannelTest, MalformedValuesAndClosedPeerAreErrors) {
  // Each reader starts at a different word: "=12x" is not a number, "bare" lacks the leading "=",
  // and "=99999999999" read as an entry count is far more than the sentence holds.
  const wire::Sentence words = {"op", "=12x", "bare", "=99999999999"};
  Reader number(words, 1);
  number.Number();
  EXPECT_FALSE(number.ok());
  Reader bare(words, 2);
  bare.Text();
  EXPECT_FALSE(bare.ok());
  Reader huge_count(words, 3);
  EXPECT_TRUE(huge_count.Entries().empty());
  EXPECT_FALSE(huge_count.ok());

  Pair pair;
  ::close(pair.theirs);
  // Closing the other end makes Receive report end of stream instead of waiting out the timeout.
  auto got = pair.ours->Receive(5000);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "end of stream");
  // Writing to it is an error too, not a SIGPIPE that ends the test program.
  EXPECT_FALSE(pair.ours->Send({"op"}));
}

// The routersim side on one end, a test program's requests on the other.
TEST(ControlServeTest, CreatesStartsAndAnswersUntilClosed) {
  // Serve gets the raw descriptor, and the test talks through the Channel at the other end.
  Pair pair;
  int status = -1;
  // status is written by the server thread and read only after join, which orders the two
  // accesses.
  std::thread server([&] { status = Serve(pair.theirs); });
  // A failed assertion returns early: the server still stops and is joined.
  struct Stop {
    Pair& pair;
    std::thread& server;
    // Resetting ours first closes the socket so Serve sees end of stream and returns; joining
    // before that would block forever.
    ~Stop() {
      pair.ours.reset();
      if (server.joinable()) server.join();
    }
  } stop{pair, server};
  // On a failed send or receive the reply is an empty sentence, so later size checks fail instead
  // of reading past the end.
  auto ask = [&](const wire::Sentence& request) {
    EXPECT_TRUE(pair.ours->Send(request));
    auto reply = pair.ours->Receive(10000);
    EXPECT_TRUE(reply);
    return reply ? *reply : wire::Sentence{};
  };
  // Only a two-word "error" reply yields its reason; anything else yields "", which fails any
  // comparison against a message.
  auto error_of = [](const wire::Sentence& reply) {
    return reply.size() == 2 && reply[0] == "error" ? Reader(reply, 1).Text() : "";
  };

  // Every table query before "create" is refused.
  EXPECT_EQ(error_of(ask({"table", "=/ip/pool"})), "simulator not created");
  Options options;
  options.live_traffic = false;
  wire::Sentence create{"create"};
  Writer(create).Settings(options);
  EXPECT_EQ(ask(create), wire::Sentence{"ok"});

  // The router is there before it serves.
  wire::Sentence add{"add"};
  // "add" answers with the new row's id as its one value, read back at 136.
  Writer(add).Text("/ip/pool").AttributeList({{"name", "p1"}, {"ranges", "10.0.0.2-10.0.0.9"}});
  const wire::Sentence added = ask(add);
  ASSERT_EQ(added.size(), 2u);
  const std::string id = Reader(added, 1).Text();
  const wire::Sentence table = ask({"table", "=/ip/pool"});
  Reader rows(table, 1);
  const std::vector<Entry> pools = rows.Entries();
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].Get(".id"), id);
  EXPECT_EQ(pools[0].Get("ranges"), "10.0.0.2-10.0.0.9");

  // "start" answers with a port number, a host and a flag, in that order.
  const wire::Sentence started = ask({"start"});
  ASSERT_EQ(started.front(), "ok");
  Reader where(started, 1);
  EXPECT_GT(where.Number(), 0);
  EXPECT_EQ(where.Text(), "127.0.0.1");
  EXPECT_FALSE(where.Flag());
  // The clock's settings at run time: refused with the reason, taken with an
  // empty one, and read back as taken.
  wire::Sentence bad_zone{"set-clock"};
  // A zone that cannot be loaded is refused in-band: the reply is still "ok" and carries the
  // reason as its value.
  Writer(bad_zone).Clock({.ros_version = "6.49.10", .zone = "Nowhere/Atlantis"});
  EXPECT_EQ(
      ask(bad_zone),
      (wire::Sentence{"ok", "=open /usr/share/zoneinfo/Nowhere/Atlantis: no such zone file"}));
  wire::Sentence set_clock{"set-clock"};
  Writer(set_clock).Clock({.ros_version = "6.49.10",
                           .zone = "Europe/Berlin",
                           .skew = std::chrono::seconds(-300),
                           .ntp_enabled = false});
  // An empty reason means the clock settings were taken.
  EXPECT_EQ(ask(set_clock), (wire::Sentence{"ok", "="}));
  const wire::Sentence clock = ask({"clock"});
  Reader clock_in(clock, 1);
  const ClockSettings got = clock_in.Clock();
  EXPECT_TRUE(clock_in.ok());
  EXPECT_EQ(got.ros_version, "6.49.10");
  EXPECT_EQ(got.zone, "Europe/Berlin");
  EXPECT_EQ(got.skew, std::chrono::seconds(-300));
  EXPECT_FALSE(got.ntp_enabled);

  EXPECT_EQ(error_of(ask({"console-received"})), "the simulator serves no SSH console");
  // Plain TCP: no certificate to show or renew.
  EXPECT_EQ(ask({"certificate-pem"}), (wire::Sentence{"ok", "="}));
  // The renew reply is a false flag ("=0") followed by the reason.
  EXPECT_EQ(ask({"renew-certificate"}),
            (wire::Sentence{"ok", "=0", "=only a self-signed certificate can be renewed"}));
  EXPECT_EQ(error_of(ask({"reboot"})), "unknown operation reboot");
  // "remove" given only a path has too few arguments.
  EXPECT_EQ(error_of(ask({"remove", "=/ip/pool"})), "bad arguments for remove");

  // Closing our end is the only stop signal; Serve then returns 0.
  pair.ours.reset();  // end of stream stops it
  server.join();
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace routersim::control
