#include "app/startup.h"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/http_server.h"
#include "common/log.h"

namespace corvane::app {

Result<std::pair<std::uint16_t, boost::asio::ip::tcp::acceptor>> findFreePort(
    boost::asio::io_context& io, int start) {
  for (int port = start; port < 65535; ++port) {
    auto acceptor = ListenAll(io, static_cast<std::uint16_t>(port));
    if (acceptor) return std::make_pair(static_cast<std::uint16_t>(port), std::move(*acceptor));
  }
  return Error{"no free port found starting from " + std::to_string(start)};
}

void openBrowser(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  const int rc =
      posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ);
  if (rc == 0) return;
  if (rc == ENOENT) {
    Log("could not open browser: exec: \"xdg-open\": executable file not found in $PATH");
  } else {
    Log(std::string("could not open browser: fork/exec xdg-open: ") + std::strerror(rc));
  }
}

}  // namespace corvane::app
