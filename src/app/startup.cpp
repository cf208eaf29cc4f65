#include "app/startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "app/http_server.h"
#include "common/log.h"
#include "common/spawn.h"

namespace corvane::app {

Result<std::pair<std::uint16_t, boost::asio::ip::tcp::acceptor>> FindFreePort(
    boost::asio::io_context& io, int start) {
  for (int port = start; port < 65535; ++port) {
    auto acceptor = ListenAll(io, static_cast<std::uint16_t>(port));
    if (acceptor) return std::make_pair(static_cast<std::uint16_t>(port), std::move(*acceptor));
  }
  return Error{"no free port found starting from " + std::to_string(start)};
}

namespace {

// The PATH search of posix_spawnp, done here: where the C library's spawn runs
// as a plain fork (under qemu-arm user emulation, for one), an opener missing
// from PATH shows up only as a child that exits 127, not as ENOENT here.
std::string FindOnPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  const std::string_view path = env != nullptr ? env : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    std::string dir(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (dir.empty()) dir = ".";
    std::string candidate = std::move(dir);
    candidate.append("/").append(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

}  // namespace

void OpenBrowser(const std::string& url) {
  const std::string opener = FindOnPath("xdg-open");
  // The opener, and the browser it may start, must not hold the listening
  // socket: it would keep the port after this process ends.
  const int rc = opener.empty() ? ENOENT : SpawnDetached(opener, {"xdg-open", url});
  if (rc == 0) return;
  if (rc == ENOENT) {
    Log("could not open browser: exec: \"xdg-open\": executable file not found in $PATH");
  } else {
    Log(std::string("could not open browser: fork/exec xdg-open: ") + std::strerror(rc));
  }
}

}  // namespace corvane::app
