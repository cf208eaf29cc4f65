/*
 * Start-up helpers: parsing the -listen address, binding the first free port from a starting
 * number, turning the bound address into a browser URL, raising the open-file limit and launching
 * xdg-open. FindFreePort hands back the listener it opened, so the port stays held until serving
 * begins.
 */
#include "app/startup.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

namespace asio = boost::asio;

Result<std::optional<asio::ip::address>> ParseListenAddress(std::string_view text) {
  // Empty text gives no address, which callers take as every interface.
  if (text.empty()) return std::optional<asio::ip::address>();
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(std::string(text), ec);
  if (ec) {
    return Error{"invalid -listen address \"" + std::string(text) +
                     "\": not an IPv4 or IPv6 address (such as 192.168.88.2 or ::1)",
                 ErrorKind::kInvalidInput};
  }
  return std::optional<asio::ip::address>(address);
}

Result<std::pair<std::uint16_t, asio::ip::tcp::acceptor>> FindFreePort(
    asio::io_context& io, int start, const std::optional<asio::ip::address>& address) {
  // Example: from 8000 with 8000 in use, the listener opens on 8001; a start of 65535 or more runs
  // no iteration and returns the error below.
  for (int port = start; port < 65535; ++port) {
    const auto p = static_cast<std::uint16_t>(port);
    auto acceptor = address ? ListenOn(io, *address, p) : ListenAll(io, p);
    if (acceptor) return std::make_pair(p, std::move(*acceptor));
    if (acceptor.error().kind != ErrorKind::kConflict) return acceptor.error();
  }
  return Error{"no free port found starting from " + std::to_string(start)};
}

std::string ServerUrl(bool tls, const std::optional<asio::ip::address>& address,
                      std::uint16_t port) {
  std::string host = "localhost";
  if (address && !address->is_unspecified()) {
    host = address->to_string();
    if (address->is_v6()) {
      // A zone ("fe80::1%eth0") is written "%25eth0" inside a URL (RFC 6874).
      if (const std::size_t zone = host.find('%'); zone != std::string::npos) {
        // Example: "fe80::1%eth0" has '%' at index 7; inserting after it gives "fe80::1%25eth0".
        host.insert(zone + 1, "25");
      }
      host = "[" + host + "]";
    }
  }
  return std::string(tls ? "https://" : "http://") + host + ":" + std::to_string(port);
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
    // At the last entry find gives npos, and substr with npos as count takes the rest; an empty
    // entry means the current directory, so "/a::/b" tries /a, . and /b.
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

void FitOpenFileLimit(std::size_t connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = connections + kDescriptorsBesideConnections;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    const rlim_t soft = limit.rlim_cur;
    // Example: soft 1024, hard 4096 and 2000 connections want 2128, so the soft limit becomes
    // 2128; with hard 1500 it becomes 1500 and the warning below still follows.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    // No gain, or setrlimit refused: the old soft limit is put back so the check below reports the
    // limit actually in force.
    if (limit.rlim_cur <= soft || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = soft;
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    Log("the open-file limit (" + std::to_string(limit.rlim_cur) + ") is below the " +
        std::to_string(wanted) + " that " + std::to_string(connections) +
        " connections (-max-connections) and the rest need; raise it (LimitNOFILE= in the "
        "service unit, ulimit -n by hand) or lower -max-connections");
  }
}

void OpenBrowser(const std::string& url) {
  const std::string opener = FindOnPath("xdg-open");
  // The opener, and the browser it may start, must not hold the listening
  // socket: it would keep the port after this process ends.
  const int rc = opener.empty() ? ENOENT : SpawnDetached(opener, {"xdg-open", url});
  // A nonzero rc is an errno value; ENOENT also stands for xdg-open missing from PATH.
  if (rc == 0) return;
  if (rc == ENOENT) {
    Log("could not open browser: exec: \"xdg-open\": executable file not found in $PATH");
  } else {
    Log(std::string("could not open browser: fork/exec xdg-open: ") + std::strerror(rc));
  }
}

}  // namespace corvane::app
