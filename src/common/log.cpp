#include "common/log.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace corvane {

std::string FormatLogLine(std::chrono::system_clock::time_point when, std::string_view message) {
  // localtime_r need not read TZ itself; tzset once makes the zone take effect.
  static const bool kZoneLoaded = [] {
    tzset();
    return true;
  }();
  (void)kZoneLoaded;

  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  std::array<char, 32> stamp{};
  const std::size_t n = std::strftime(stamp.data(), stamp.size(), "%Y/%m/%d %H:%M:%S ", &local);

  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp.data(), n).append(message);
  if (line.back() != '\n') line += '\n';
  return line;
}

void Log(std::string_view message) {
  const std::string line = FormatLogLine(std::chrono::system_clock::now(), message);
  const char* p = line.data();
  std::size_t left = line.size();
  // One write() carries the whole line; the loop only finishes a short write.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Fatal(std::string_view message) {
  Log(message);
  std::fflush(nullptr);  // keep what was already printed on standard output
  std::_Exit(1);
}

}  // namespace corvane
