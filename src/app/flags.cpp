#include "app/flags.h"

#include <string_view>

namespace corvane::app {
namespace {

// The options, all of them strings, in the order the usage lists them.
struct StringFlag {
  std::string_view name;
  std::string_view usage;
  std::string CommandLine::*value;
  bool may_be_empty;
};

constexpr StringFlag kFlags[] = {
    {"action", "Action to perform (refresh: reset the database)", &CommandLine::action, true},
    {"data-dir", "Directory of the database, secret.key and known_hosts (default $HOME/.tamberly)",
     &CommandLine::data_dir, false},
};

std::string Usage(std::string_view program) {
  std::string out = "Usage of ";
  out.append(program).append(":\n");
  for (const StringFlag& flag : kFlags) {
    out.append("  -").append(flag.name).append(" string\n    \t").append(flag.usage).append("\n");
  }
  return out;
}

const StringFlag* FindFlag(std::string_view name) {
  for (const StringFlag& flag : kFlags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

FlagExit Failure(std::string_view program, const std::string& message) {
  return FlagExit{2, message + "\n" + Usage(program)};
}

}  // namespace

std::variant<CommandLine, FlagExit> ParseFlags(int argc, const char* const* argv) {
  const std::string_view program = argc > 0 ? BaseName(argv[0]) : "corvane";
  CommandLine result;
  int i = 1;
  while (i < argc) {
    const std::string_view arg = argv[i];
    // A lone "-" and anything not starting with '-' are arguments, not options.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is itself dropped
        ++i;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failure(program, "bad flag syntax: " + std::string(arg));
    }
    ++i;

    std::string_view value;
    bool has_value = false;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    const StringFlag* flag = FindFlag(name);
    if (flag == nullptr) {
      if (name == "h" || name == "help") return FlagExit{0, Usage(program)};
      return Failure(program, "flag provided but not defined: -" + std::string(name));
    }
    if (!has_value) {
      if (i >= argc) return Failure(program, "flag needs an argument: -" + std::string(name));
      value = argv[i++];
    }
    // An empty directory most likely comes from an unset variable in a script;
    // quietly using the default one instead would put the data elsewhere.
    if (value.empty() && !flag->may_be_empty) {
      return Failure(program, "invalid value \"\" for flag -" + std::string(name) + ": empty path");
    }
    result.*(flag->value) = value;  // a repeated option: the last one wins
  }
  for (; i < argc; ++i) result.args.emplace_back(argv[i]);
  return result;
}

}  // namespace corvane::app
