// The command line: single-dash options in the manner of the classic flag
// parsers (Go's flag package). Parsing is a pure function so that every answer,
// including the ones that end the process, can be checked without ending it.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace corvane::app {

// A command line that was accepted.
struct CommandLine {
  std::string action;             // -action; empty when not given
  std::string data_dir;           // -data-dir; empty when not given (never empty when given)
  std::vector<std::string> args;  // what follows the options
};

// A command line that ends the process: the caller writes `output` to standard
// error and exits with `status` (0 after a help request, 2 after an error).
struct FlagExit {
  int status = 0;
  std::string output;
};

// `argv` as main receives it, program name first.
std::variant<CommandLine, FlagExit> ParseFlags(int argc, const char* const* argv);

}  // namespace corvane::app
