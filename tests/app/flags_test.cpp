#include "app/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::app {
namespace {

const std::string kUsage =
    "Usage of corvane:\n"
    "  -action string\n"
    "    \tAction to perform (refresh: reset the database)\n"
    "  -data-dir string\n"
    "    \tDirectory of the database, secret.key and known_hosts (default $HOME/.tamberly)\n";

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
    ASSERT_TRUE(std::holds_alternative<CommandLine>(r))
        << c.args.size() << " args: " << std::get<FlagExit>(r).output;
    const auto& cl = std::get<CommandLine>(r);
    EXPECT_EQ(cl.action, c.action);
    EXPECT_EQ(cl.args, c.rest);
    EXPECT_EQ(cl.data_dir, c.data_dir);
  }
}

TEST(ParseFlags, CommandLinesThatEndTheProcess) {
  struct Case {
    std::vector<const char*> args;
    int status;
    std::string output;
  };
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
  };
  for (const auto& c : cases) {
    auto r = Parse(c.args);
    ASSERT_TRUE(std::holds_alternative<FlagExit>(r)) << c.args[0];
    const auto& e = std::get<FlagExit>(r);
    EXPECT_EQ(e.status, c.status) << c.args[0];
    EXPECT_EQ(e.output, c.output) << c.args[0];
  }
}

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
