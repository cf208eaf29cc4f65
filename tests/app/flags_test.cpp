/*
 * Tests ParseFlags by giving it argument lists behind a fixed program path and checking either the
 * CommandLine it returns or the FlagExit it ends with. Each test walks a table of cases. A help
 * request ends with status 0 and the usage text alone. Every error ends with status 2 and one
 * message line followed by the same usage text. kUsage is compared byte for byte, so changing any
 * flag's help wording, default or name means changing kUsage too.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::app {
namespace {

// The exact usage text: flags in alphabetical order, each with its value type, its help on a
// tab-indented line and its default in parentheses. The program is named "corvane" whatever path
// argv[0] carries.
const std::string kUsage =
    "Usage of corvane:\n"
    "  -action string\n"
    "    \tAction to perform (refresh: reset the database; add-operator: add a sign-in "
    "account; backup FILE: copy the database to FILE; restore FILE: put a backup in "
    "place of the database while the server is stopped)\n"
    "  -allowed-hosts string\n"
    "    \tMore host names the server answers to, comma-separated\n"
    "  -allowed-origins string\n"
    "    \tMore page origins (scheme://host[:port]) that may change things and open "
    "WebSockets, comma-separated, such as a TLS reverse proxy's https://shop.example; "
    "the server's own origin always may\n"
    "  -anonymous-idle duration\n"
    "    \tHow long a kept-alive connection waits for its next request when its last one "
    "came from no signed-in operator (an operator's waits 2m0s) (default 10s)\n"
    "  -data-dir string\n"
    "    \tDirectory of the database, secret.key and known_hosts (default "
    "$HOME/.tamberly)\n"
    "  -header-timeout duration\n"
    "    \tHow long a client has to send a request's head, counted from the accept (a TLS "
    "handshake included) for the first request and from the first byte for later ones "
    "(default 10s)\n"
    "  -ledger-sync duration\n"
    "    \tHow often the sales ledger lists the router's hotspot users while a router is "
    "connected (default 15m0s)\n"
    "  -listen string\n"
    "    \tAddress to listen on (default every interface)\n"
    "  -max-connections int\n"
    "    \tConnections open at once, WebSockets included; at the cap the connection idle "
    "the longest (never sent a request, or waiting between requests; an operator's last) "
    "makes room, and a new one is refused only when every one is busy or a WebSocket "
    "(default 512)\n"
    "  -max-connections-per-address int\n"
    "    \tConnections open at once from one client address; behind a reverse proxy every "
    "client shares the proxy's address, so set it as high as -max-connections there "
    "(default 64)\n"
    "  -max-connections-per-prefix int\n"
    "    \tConnections open at once from the addresses of one IPv6 /64 together (a host "
    "may use any address of its /64, and a hotspot's guests share one) (default 256)\n"
    "  -max-reply-rows int\n"
    "    \tRows one router reply may hold, streamed listings included; a reply with more "
    "fails with \"reply too large\" (the default fits 100,000 hotspot users) (default "
    "150000)\n"
    "  -name string\n"
    "    \tOperator name for -action add-operator\n"
    "  -open-browser\n"
    "    \tOpen a web browser on the server's address at start (default true)\n"
    "  -role string\n"
    "    \tRole for -action add-operator: admin or seller (default \"admin\")\n"
    "  -session-idle duration\n"
    "    \tSign-in sessions end after this long unused (default 12h0m0s)\n"
    "  -session-max duration\n"
    "    \tSign-in sessions end this long after sign-in (default 168h0m0s)\n"
    "  -site-figures-wait duration\n"
    "    \tHow long the sites overview waits for a connected site's figures before it "
    "shows the site as not answering (default 5s)\n"
    "  -site-idle duration\n"
    "    \tA site's router session closes after this long unused by any operator and any "
    "stream (default 30m0s)\n"
    "  -ssh-setup-timeout duration\n"
    "    \tHow long a terminal's SSH connection to the router may take to set up "
    "(connect, handshake, login and shell) (default 15s)\n"
    "  -tls\n"
    "    \tServe HTTPS (with -tls-cert and -tls-key, or a generated self-signed "
    "certificate)\n"
    "  -tls-cert string\n"
    "    \tPEM certificate file for -tls\n"
    "  -tls-key string\n"
    "    \tPEM private key file for -tls\n"
    "  -trust-local\n"
    "    \tRequests from this machine to localhost act as the local admin without signing "
    "in (default true)\n"
    "  -with-key\n"
    "    \tWith -action backup: the backup holds the secret key too, so that saved router "
    "passwords open on another box (the file is then as secret as the key)\n";

// Puts a program path in front as argv[0], so each case lists only the arguments. The pointers
// refer to string literals, which outlive the call.
std::variant<CommandLine, FlagExit> Parse(const std::vector<const char*>& args) {
  std::vector<const char*> argv{"/usr/local/bin/corvane"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ParseFlags(static_cast<int>(argv.size()), argv.data());
}

TEST(ParseFlags, AcceptedCommandLines) {
  struct Case {
    std::vector<const char*> args;
    std::string action;
    std::vector<std::string> rest;
    std::string data_dir = {};
  };
  // Each case gives the arguments, the expected action, the arguments left over, and the expected
  // data_dir, which is empty when the flag is not given. One or two dashes both work. A value may
  // be attached after "=" or come as the next argument. Only the first "=" splits, so "a=b" stays
  // whole. Flags end at the first argument that is not one, and that argument and all after it are
  // kept. "--" ends flags and is dropped, but a second "--" is kept. A lone "-" is no flag.
  const Case cases[] = {
      {{}, "", {}},
      {{"-action", "refresh"}, "refresh", {}},
      {{"-action=refresh"}, "refresh", {}},
      {{"--action", "refresh"}, "refresh", {}},
      {{"--action=refresh"}, "refresh", {}},
      {{"-action="}, "", {}},
      {{"-action=a=b"}, "a=b", {}},
      {{"-action", "-h"}, "-h", {}},  // a value is taken as it is, dash or not
      {{"-action", "one", "-action=two"}, "two", {}},
      {{"serve", "-action", "refresh"}, "", {"serve", "-action", "refresh"}},
      {{"-action", "x", "rest", "-bogus"}, "x", {"rest", "-bogus"}},
      {{"--", "-action", "refresh"}, "", {"-action", "refresh"}},
      {{"-action=x", "--", "--"}, "x", {"--"}},
      {{"-", "-action", "refresh"}, "", {"-", "-action", "refresh"}},
      {{"-data-dir", "/srv/corvane"}, "", {}, "/srv/corvane"},
      {{"-data-dir=/srv/a=b"}, "", {}, "/srv/a=b"},
      {{"--data-dir", "state"}, "", {}, "state"},
      {{"-data-dir", "-action"}, "", {}, "-action"},
      {{"-data-dir", "/a", "-data-dir=/b"}, "", {}, "/b"},
      {{"-data-dir", "/srv/c", "-action", "refresh"}, "refresh", {}, "/srv/c"},
      {{"-action=refresh", "-data-dir=/srv/c", "x"}, "refresh", {"x"}, "/srv/c"},
      {{"--", "-data-dir", "/srv/c"}, "", {"-data-dir", "/srv/c"}},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.args);
    // The message is only built on failure, when r holds a FlagExit, so std::get cannot throw
    // there.
    ASSERT_TRUE(std::holds_alternative<CommandLine>(r))
        << c.args.size() << " args: " << std::get<FlagExit>(r).output;
    const auto& cl = std::get<CommandLine>(r);
    EXPECT_EQ(cl.action, c.action);
    EXPECT_EQ(cl.args, c.rest);
    EXPECT_EQ(cl.data_dir, c.data_dir);
  }
}

// Booleans take no argument or an attached one; durations are hours, minutes
// and seconds.
TEST(ParseFlags, BooleanAndDurationOptions) {
  using std::chrono::seconds;
  // The defaults are: no TLS, local trust on, sessions idle out after 12h and end after 7 days
  // (604800 s), role admin, browser opened.
  const CommandLine defaults = std::get<CommandLine>(Parse({}));
  EXPECT_FALSE(defaults.tls);
  EXPECT_TRUE(defaults.trust_local);
  EXPECT_EQ(defaults.session_idle, seconds(12 * 3600));
  EXPECT_EQ(defaults.session_max, seconds(7 * 24 * 3600));
  EXPECT_EQ(defaults.role, "admin");
  EXPECT_TRUE(defaults.open_browser);

  struct Case {
    std::vector<const char*> args;
    bool tls;
    bool trust_local;
    seconds idle;
    std::vector<std::string> rest = {};
  };
  // Equals the default, for the cases that leave -session-idle alone.
  const seconds kIdle(12 * 3600);
  // "-tls=1" then "-tls=F" gives false, because the last value wins. "-tls false" sets tls and
  // leaves "false" as the first leftover argument. "1h30m" is 3600 + 1800 = 5400 s.
  const Case cases[] = {
      {{"-tls"}, true, true, kIdle},
      {{"-tls=true"}, true, true, kIdle},
      {{"-tls=1", "-tls=F"}, false, true, kIdle},
      {{"-tls", "false"}, true, true, kIdle, {"false"}},  // not taken as the value
      {{"-trust-local=false"}, false, false, kIdle},
      {{"--trust-local=0", "-trust-local"}, false, true, kIdle},
      {{"-session-idle", "90s"}, false, true, seconds(90)},
      {{"-session-idle=1h30m"}, false, true, seconds(5400)},
      {{"-session-idle", "2m", "-session-idle=3h"}, false, true, seconds(3 * 3600)},
  };
  {
    auto r = Parse({"-open-browser=false"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(r));
    EXPECT_FALSE(std::get<CommandLine>(r).open_browser);
  }
  for (const Case& c : cases) {
    auto r = Parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(r)) << c.args[0];
    const auto& cl = std::get<CommandLine>(r);
    EXPECT_EQ(cl.tls, c.tls) << c.args[0];
    EXPECT_EQ(cl.trust_local, c.trust_local) << c.args[0];
    EXPECT_EQ(cl.session_idle, c.idle) << c.args[0];
    EXPECT_EQ(cl.args, c.rest) << c.args[0];
  }
  // String flags keep their values as given, so the allowed hosts stay one comma-separated string,
  // unsplit.
  const auto named = std::get<CommandLine>(
      Parse({"-name", "ann", "-role=seller", "-listen", "127.0.0.3", "-allowed-hosts", "a,b"}));
  EXPECT_EQ(named.name, "ann");
  EXPECT_EQ(named.role, "seller");
  EXPECT_EQ(named.listen, "127.0.0.3");
  EXPECT_EQ(named.allowed_hosts, "a,b");
}

// Counts are whole numbers from 1; the last one given wins.
TEST(ParseFlags, ConnectionCaps) {
  // The caps default to 512 in all and 64 per address.
  const CommandLine defaults = std::get<CommandLine>(Parse({}));
  EXPECT_EQ(defaults.max_connections, 512);
  EXPECT_EQ(defaults.max_connections_per_address, 64);

  struct Case {
    std::vector<const char*> args;
    int total;
    int per_address;
  };
  // The bounds 1 and 1000000 are both accepted. Setting one cap leaves the other at its default,
  // and in either order each flag keeps its own value.
  const Case cases[] = {
      {{"-max-connections", "2000"}, 2000, 64},
      {{"-max-connections=1"}, 1, 64},
      {{"--max-connections-per-address=512"}, 512, 512},
      {{"-max-connections-per-address", "3", "-max-connections", "9"}, 9, 3},
      {{"-max-connections=7", "-max-connections=1000000"}, 1000000, 64},
  };
  for (const Case& c : cases) {
    auto r = Parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CommandLine>(r)) << c.args[0];
    const auto& cl = std::get<CommandLine>(r);
    EXPECT_EQ(cl.max_connections, c.total) << c.args[0];
    EXPECT_EQ(cl.max_connections_per_address, c.per_address) << c.args[0];
  }
  {
    // Covers the other count, duration and origin flags. A separate parse with no arguments then
    // checks their defaults: 256, 150000 and 10s.
    auto r = Parse({"-max-connections-per-prefix", "1024", "-max-reply-rows=200000",
                    "-anonymous-idle", "30s", "-allowed-origins", "https://shop.example"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(r));
    const auto& cl = std::get<CommandLine>(r);
    EXPECT_EQ(cl.max_connections_per_prefix, 1024);
    EXPECT_EQ(cl.max_reply_rows, 200000);
    EXPECT_EQ(cl.anonymous_idle, std::chrono::seconds(30));
    EXPECT_EQ(cl.allowed_origins, "https://shop.example");
    const auto parsed_defaults = Parse({});
    const auto& fresh = std::get<CommandLine>(parsed_defaults);
    EXPECT_EQ(fresh.max_connections_per_prefix, 256);
    EXPECT_EQ(fresh.max_reply_rows, 150000);
    EXPECT_EQ(fresh.anonymous_idle, std::chrono::seconds(10));
  }

  // These are refused: zero, a negative, an explicit plus sign, an exponent, trailing letters, an
  // empty value, one past the maximum, and a number too large for an int. Each gets status 2 and
  // the same message naming the range.
  for (const char* bad : {"0", "-1", "+5", "1e3", "12x", "", "1000001", "99999999999"}) {
    auto r = Parse({"-max-connections", bad});
    ASSERT_TRUE(std::holds_alternative<FlagExit>(r)) << bad;
    const auto& e = std::get<FlagExit>(r);
    EXPECT_EQ(e.status, 2) << bad;
    EXPECT_EQ(e.output, "invalid value \"" + std::string(bad) +
                            "\" for flag -max-connections: not a whole number from 1 to 1000000\n" +
                            kUsage);
  }
}

TEST(ParseFlags, CommandLinesThatEndTheProcess) {
  struct Case {
    std::vector<const char*> args;
    int status;
    std::string output;
  };
  // A help flag ends parsing at once, even after other flags and before an unknown one. An unknown
  // flag is named with one dash however many it was given with. Names are case-sensitive. A value
  // flag at the end lacks its argument. Three dashes, or "=" with no name, is bad syntax. An empty
  // path is refused whether it is attached, separate, or follows a good value. A duration must be
  // above zero and use only h, m and s units with a number, so "5d" and a bare "h" fail.
  const Case cases[] = {
      {{"-h"}, 0, kUsage},
      {{"-help"}, 0, kUsage},
      {{"--h"}, 0, kUsage},
      {{"--help"}, 0, kUsage},
      {{"-action=x", "-help", "-bogus"}, 0, kUsage},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + kUsage},
      {{"--verbose=1"}, 2, "flag provided but not defined: -verbose\n" + kUsage},
      {{"-Action", "refresh"}, 2, "flag provided but not defined: -Action\n" + kUsage},
      {{"-action"}, 2, "flag needs an argument: -action\n" + kUsage},
      {{"-action=x", "--action"}, 2, "flag needs an argument: -action\n" + kUsage},
      {{"---action"}, 2, "bad flag syntax: ---action\n" + kUsage},
      {{"-=x"}, 2, "bad flag syntax: -=x\n" + kUsage},
      {{"-data-dir"}, 2, "flag needs an argument: -data-dir\n" + kUsage},
      {{"-data-dir="}, 2, "invalid value \"\" for flag -data-dir: empty path\n" + kUsage},
      {{"-data-dir", ""}, 2, "invalid value \"\" for flag -data-dir: empty path\n" + kUsage},
      {{"-data-dir=/srv", "-data-dir="},
       2,
       "invalid value \"\" for flag -data-dir: empty path\n" + kUsage},
      {{"-datadir", "/srv"}, 2, "flag provided but not defined: -datadir\n" + kUsage},
      {{"-tls=maybe"}, 2, "invalid boolean value \"maybe\" for -tls: parse error\n" + kUsage},
      {{"-session-idle", "0s"},
       2,
       "invalid value \"0s\" for flag -session-idle: parse error\n" + kUsage},
      {{"-session-max=5d"},
       2,
       "invalid value \"5d\" for flag -session-max: parse error\n" + kUsage},
      {{"-session-max=h"}, 2, "invalid value \"h\" for flag -session-max: parse error\n" + kUsage},
      {{"-session-idle"}, 2, "flag needs an argument: -session-idle\n" + kUsage},
      {{"-listen="}, 2, "invalid value \"\" for flag -listen: empty value\n" + kUsage},
      {{"-tls-cert", ""}, 2, "invalid value \"\" for flag -tls-cert: empty path\n" + kUsage},
      {{"-max-connections-per-address"},
       2,
       "flag needs an argument: -max-connections-per-address\n" + kUsage},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.args);
    ASSERT_TRUE(std::holds_alternative<FlagExit>(r)) << c.args[0];
    const auto& e = std::get<FlagExit>(r);
    EXPECT_EQ(e.status, c.status) << c.args[0];
    EXPECT_EQ(e.output, c.output) << c.args[0];
  }
}

// The usage line names the base name of argv[0], whether argv[0] is bare, relative or absolute.
TEST(ParseFlags, UsageNamesTheProgramByItsBaseName) {
  for (const char* argv0 : {"corvane", "./corvane", "/opt/x/corvane"}) {
    const char* argv[] = {argv0, "-h"};
    auto r = ParseFlags(2, argv);
    ASSERT_TRUE(std::holds_alternative<FlagExit>(r));
    EXPECT_EQ(std::get<FlagExit>(r).output, kUsage) << argv0;
  }
}

}  // namespace
}  // namespace corvane::app
