// Times the voucher batches against a router (the simulator binary in
// bench/run, started with --rtt to play a slow link) through the functions
// corvane's endpoints call, once for each batch window given: window 1 sends
// one command at a time, as corvane did before it pipelined, so each figure
// has its sequential counterpart measured in the same run.
//
//   router_batches --port P --password PW [--host H] [--count 500]
//                  [--windows 1,128] [--label TEXT] [--one-by-one]
//
// For each window it prints, in bench/run's "  <what>: <number> <unit>" form:
//   - generate COUNT: the listing of users and COUNT adds
//     (routeros::PlanVoucherCodes, routeros::AddVouchers);
//   - bulk delete COUNT: one listing and COUNT removes
//     (routeros::BulkDeleteVouchers);
//   - the wait of a profiles listing (routeros::ListProfiles, what
//     GET /api/profiles sends) issued while a generate of COUNT runs: the
//     listings go back to back for as long as the generate runs, and the
//     median and the longest are printed.
// --one-by-one adds the bulk delete as corvane sent it before it pipelined:
// a print of each code, then its remove, one command at a time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "routeros/client.h"
#include "routeros/co_test.h"
#include "routeros/lookup.h"
#include "routeros/profiles.h"
#include "routeros/vouchers.h"

namespace {

namespace asio = boost::asio;
namespace ros = corvane::routeros;
using Clock = std::chrono::steady_clock;
using corvane::testing::RunCo;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Target {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string user = "admin";
  std::string password;
};

// A session whose batches keep `window` commands in flight.
std::shared_ptr<ros::Client> Connect(asio::io_context& io, const Target& t, std::size_t window) {
  ros::TransportOptions options;
  options.batch_window = window;
  auto client = ros::Client::New(io.get_executor(), options);
  corvane::Status st = RunCo(io, client->Connect(t.host, t.port, t.user, t.password, false));
  if (!st) {
    std::fprintf(stderr, "connect: %s\n", st.error().message.c_str());
    return nullptr;
  }
  return client;
}

asio::awaitable<ros::GenerateResult> Generate(ros::Client& client, int count) {
  auto codes = co_await ros::PlanVoucherCodes(client, count);
  if (!codes) {
    ros::GenerateResult failed;
    failed.error = codes.error();
    co_return failed;
  }
  // Named: GCC 12 mishandles temporaries with destructors inside a co_await.
  std::string profile = "default";
  std::string unit = "days";
  co_return co_await ros::AddVouchers(client, std::move(*codes), std::move(profile), 1,
                                      std::move(unit), nullptr);
}

std::vector<std::string> Names(const ros::GenerateResult& generated) {
  std::vector<std::string> names;
  for (const auto& v : generated.vouchers) names.push_back(v.name);
  return names;
}

bool Report(const char* what, const std::optional<corvane::Error>& error) {
  if (!error) return true;
  std::fprintf(stderr, "%s: %s\n", what, error->message.c_str());
  return false;
}

// Profile listings back to back while a generate of `count` runs; their
// waits in milliseconds, and the generate's own time.
struct DuringGenerate {
  std::vector<double> waits;
  double generate_ms = 0;
  std::vector<std::string> generated;
  bool ok = false;
};

DuringGenerate ProfilesDuringGenerate(asio::io_context& io, ros::Client& client, int count) {
  DuringGenerate out;
  bool generating = true;
  int done = 0;
  const auto t0 = Clock::now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ros::GenerateResult generated = co_await Generate(client, count);
        out.generate_ms = MsSince(t0);
        out.ok = Report("generate", generated.error);
        out.generated = Names(generated);
        generating = false;
        ++done;
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (generating) {
          const auto asked = Clock::now();
          auto profiles = co_await ros::ListProfiles(client);
          if (!profiles) {
            std::fprintf(stderr, "profiles: %s\n", profiles.error().message.c_str());
            break;
          }
          // Only listings that were waiting behind the generate count.
          if (generating) out.waits.push_back(MsSince(asked));
        }
        ++done;
      },
      asio::detached);
  io.restart();
  while (done < 2 && io.run_one() > 0) {
  }
  return out;
}

// The bulk delete as corvane sent it before it pipelined.
asio::awaitable<corvane::Status> DeleteOneByOne(ros::Client& client,
                                                std::vector<std::string> names) {
  for (const std::string& name : names) {
    corvane::Status st = co_await ros::DeleteVoucher(client, name);
    if (!st) co_return st;
  }
  co_return corvane::Status{};
}

std::vector<std::size_t> ParseWindows(const std::string& text) {
  std::vector<std::size_t> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const long n = std::atol(item.c_str());
    if (n > 0) out.push_back(static_cast<std::size_t>(n));
  }
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: router_batches [--host H] --port P [--user U] --password PW [--count N]\n"
               "                      [--windows 1,128] [--label TEXT] [--one-by-one]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Target target;
  int count = 500;
  std::vector<std::size_t> windows{1, ros::kBatchWindow};
  std::string label;
  bool one_by_one = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (has_value && arg == "--host") {
      target.host = argv[++i];
    } else if (has_value && arg == "--port") {
      target.port = std::atoi(argv[++i]);
    } else if (has_value && arg == "--user") {
      target.user = argv[++i];
    } else if (has_value && arg == "--password") {
      target.password = argv[++i];
    } else if (has_value && arg == "--count") {
      count = std::atoi(argv[++i]);
    } else if (has_value && arg == "--windows") {
      windows = ParseWindows(argv[++i]);
    } else if (has_value && arg == "--label") {
      label = std::string(", ") + argv[++i];
    } else if (arg == "--one-by-one") {
      one_by_one = true;
    } else {
      return Usage();
    }
  }
  if (target.port <= 0 || count <= 0 || windows.empty()) return Usage();

  asio::io_context io;
  for (const std::size_t window : windows) {
    auto client = Connect(io, target, window);
    if (!client) return 1;
    // One untimed listing: the first use of this process's code and heap.
    if (!RunCo(io, ros::ListProfiles(*client))) return 1;
    const std::string how = window == 1 ? "one at a time" : "window " + std::to_string(window);

    auto t0 = Clock::now();
    ros::GenerateResult generated = RunCo(io, Generate(*client, count));
    const double generate_ms = MsSince(t0);
    if (!Report("generate", generated.error)) return 1;

    t0 = Clock::now();
    corvane::Status deleted = RunCo(io, ros::BulkDeleteVouchers(*client, Names(generated)));
    const double delete_ms = MsSince(t0);
    if (!deleted) {
      Report("bulk delete", deleted.error());
      return 1;
    }

    DuringGenerate during = ProfilesDuringGenerate(io, *client, count);
    if (!during.ok) return 1;

    std::printf("  generate %d%s, %s: %.1f ms\n", count, label.c_str(), how.c_str(), generate_ms);
    std::printf("  bulk delete %d%s, %s: %.1f ms\n", count, label.c_str(), how.c_str(), delete_ms);
    std::printf(
        "  profiles listing during a generate of %d%s, %s: median %.1f ms, longest %.1f ms "
        "(%zu listings; that generate %.1f ms)\n",
        count, label.c_str(), how.c_str(), Median(during.waits),
        during.waits.empty() ? 0.0 : *std::max_element(during.waits.begin(), during.waits.end()),
        during.waits.size(), during.generate_ms);

    if (one_by_one && window == windows.front()) {
      t0 = Clock::now();
      corvane::Status st = RunCo(io, DeleteOneByOne(*client, during.generated));
      if (!st) {
        Report("delete", st.error());
        return 1;
      }
      std::printf("  bulk delete %d%s, a print and a remove per code, one at a time: %.1f ms\n",
                  count, label.c_str(), MsSince(t0));
    } else {
      corvane::Status st = RunCo(io, ros::BulkDeleteVouchers(*client, during.generated));
      if (!st) {
        Report("bulk delete", st.error());
        return 1;
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
