// The process logger: plain lines on standard error, each stamped with the local
// date and time. There are no levels; a line is either worth an operator's
// attention or not written.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvane {

// "YYYY/MM/DD HH:MM:SS " in local time, then `message`, then a line feed unless
// `message` already ends with one.
std::string FormatLogLine(std::chrono::system_clock::time_point when, std::string_view message);

// Writes one stamped line to standard error with a single write(), so lines from
// concurrent callers never interleave.
void Log(std::string_view message);

// Logs `message` and ends the process with status 1 at once: no destructors of
// static objects run, since other threads may still be using them.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace corvane
