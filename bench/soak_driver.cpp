// soak_driver: a long mixed load against the real corvane executable and a
// simulated router that misbehaves at random moments. Reports figures; never
// passes or fails on them (bench/soak runs it; see bench/README.md).
//
//   soak_driver [--duration 600s] [--clients 200] [--slow 2000] [--seed N]
//               [--think 250ms] [--fault-every 15s] [--slow-reopen 10s]
//               [--client-addresses 127.0.0.10-127.0.0.20]
//               [--slow-addresses 127.0.0.100-127.0.0.139]
//               [--sim-address 127.0.0.x] [--no-faults] [--rounds 1]
//               -- COMMAND...    (corvane, or e.g. qemu-arm -L DIR build/arm/corvane)
//
// The driver hosts the simulator itself, on a loopback address whose port 22
// is free for its SSH console (the browser terminal dials the router's host on
// port 22), starts COMMAND with a temporary HOME, -open-browser=false and
// -listen 127.0.0.1, and then, on one event-loop thread:
//
//  - warms the server up (one of each action), then reads its resident
//    memory, descriptors and threads from /proc: the start figures;
//  - runs the clients, each with one keep-alive connection from one of the
//    client addresses, mixing listing, generating and deleting vouchers,
//    statistics streams and terminal sessions (a WebSocket each, on a
//    connection of its own);
//  - arms a fault on the simulator now and then: a dropped or reset command,
//    slow replies, silence, "!fatal", or every connection cut at once. The
//    router session does not come back by itself, so one task reconnects it
//    (POST /api/auth/connect) when the server reports it gone;
//  - in the middle third of the run, holds the slow connections: each
//    connects from one of the slow addresses, sends half a request head and
//    then nothing; when the server closes one, it comes back after a pause;
//  - after the run, clears the faults, lets the server go idle, reads the end
//    figures, and checks every voucher a 201 answer reported against the
//    simulator's /ip/hotspot/user table.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "routersim/simulator.h"
#include "soak_report.h"
#include "soak_wire.h"

namespace soak {
namespace {

namespace json = boost::json;
using Verb = beast::http::verb;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Awaiting with this token gives an asynchronous operation's error code back in a tuple instead of
// throwing, so every wait below checks or ignores `ec` itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kRouterPassword = "demo";
// Matched as a substring of answer bodies and stream frames; a 503 carrying it means the server
// refused before it asked the router.
constexpr std::string_view kNotConnected = "not connected to router";
// Longest wait for one answer: a silent router holds a command for the
// session's 60 s deadline, and requests queue behind it.
constexpr auto kRequestTimeout = seconds(150);

// --- options -----------------------------------------------------------------

struct Options {
  // Defaults match the usage text; every duration here is filled by ParseDuration and so holds
  // whole milliseconds.
  Clock::duration duration = seconds(600);
  int clients = 200;
  // Count of slow-connection slots, not of addresses. Slots share `slow_addresses` round-robin, so
  // 2000 slots over 40 addresses put 50 connections on each source.
  int slow = 2000;
  Clock::duration think = milliseconds(250);
  Clock::duration fault_every = seconds(15);
  Clock::duration slow_reopen = seconds(10);
  std::vector<asio::ip::address_v4> client_addresses;
  std::vector<asio::ip::address_v4> slow_addresses;
  std::string sim_address;
  bool faults = true;
  // Each round runs the full `duration` again, with an idle wait between rounds.
  int rounds = 1;  // the load again after the server went idle, for a leak check
  // Also picks the simulator's address and seeds every client's generator, so two runs with the
  // same seed make the same random choices.
  uint64_t seed = 0;
  // The program and its arguments, taken verbatim after "--"; ServerProcess appends its own flags
  // to it.
  std::vector<std::string> command;
};

bool ParseDuration(const std::string& text, Clock::duration& out) {
  // The unit is whatever follows the number. With an empty unit the value is seconds: "250ms"
  // gives 250 ms, "1.5m" gives 90 000 ms, "20" gives 20 000 ms.
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Rejects text with no leading number and negative values; zero is accepted here, and only
  // --fault-every checks for it.
  if (end == text.c_str() || value < 0) return false;
  const std::string unit(end);
  double ms = 0;
  if (unit == "ms") {
    ms = value;
  } else if (unit == "s" || unit.empty()) {
    ms = value * 1000;
  } else if (unit == "m" || unit == "min") {
    ms = value * 60'000;
  } else {
    return false;
  }
  // Fractions of a millisecond are truncated, so "0.5ms" becomes zero.
  out = milliseconds(static_cast<int64_t>(ms));
  return true;
}

// "127.0.0.10-127.0.0.20" or one address.
bool ParseRange(const std::string& text, std::vector<asio::ip::address_v4>& out) {
  // With no dash, `npos` makes `substr(0, dash)` the whole text and the range a single address.
  const size_t dash = text.find('-');
  boost::system::error_code ec;
  const auto first = asio::ip::make_address_v4(text.substr(0, dash), ec);
  if (ec) return false;
  auto last = first;
  if (dash != std::string::npos) {
    last = asio::ip::make_address_v4(text.substr(dash + 1), ec);
    if (ec || last.to_uint() < first.to_uint()) return false;
  }
  out.clear();
  for (uint32_t a = first.to_uint(); a <= last.to_uint(); ++a) {
    const asio::ip::address_v4 address(a);
    // Every address in the range must be loopback, since the driver binds these addresses as local
    // sources.
    if (!address.is_loopback()) return false;
    out.push_back(address);
  }
  return true;
}

void Usage() {
  std::fprintf(stderr,
               "usage: soak_driver [--duration 600s] [--clients 200] [--slow 2000] [--seed N]\n"
               "                   [--think 250ms] [--fault-every 15s] [--slow-reopen 10s]\n"
               "                   [--client-addresses A-B] [--slow-addresses A-B]\n"
               "                   [--sim-address 127.0.0.x] [--no-faults] [--rounds 1]\n"
               "                   -- COMMAND...\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
  // Defaults are filled before the arguments are read, so a given option replaces them and an
  // omitted one keeps them.
  ParseRange("127.0.0.10-127.0.0.20", o.client_addresses);
  ParseRange("127.0.0.100-127.0.0.139", o.slow_addresses);
  // A clock-based seed unless --seed is given later in the arguments. It is printed in the set-up,
  // so a run can be repeated.
  o.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      // Everything after "--" belongs to the command, even words that look like options.
      for (++i; i < argc; ++i) o.command.emplace_back(argv[i]);
      break;
    }
    if (arg == "--no-faults") {
      o.faults = false;
      continue;
    }
    // All remaining options take a value; one given last with nothing after it fails the parse.
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    bool ok = true;
    if (arg == "--duration") {
      ok = ParseDuration(value, o.duration);
    } else if (arg == "--think") {
      ok = ParseDuration(value, o.think);
    } else if (arg == "--fault-every") {
      // A zero mean gap would make the exponential distribution's rate infinite, so it is refused
      // here.
      ok = ParseDuration(value, o.fault_every) && o.fault_every > Clock::duration::zero();
    } else if (arg == "--slow-reopen") {
      ok = ParseDuration(value, o.slow_reopen);
    } else if (arg == "--clients") {
      o.clients = std::atoi(value.c_str());
      ok = o.clients > 0;
    } else if (arg == "--rounds") {
      o.rounds = std::atoi(value.c_str());
      ok = o.rounds > 0;
    } else if (arg == "--slow") {
      o.slow = std::atoi(value.c_str());
      ok = o.slow >= 0;
    } else if (arg == "--seed") {
      // No validation: text that is not a number gives seed 0.
      o.seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--client-addresses") {
      ok = ParseRange(value, o.client_addresses);
    } else if (arg == "--slow-addresses") {
      ok = ParseRange(value, o.slow_addresses);
    } else if (arg == "--sim-address") {
      o.sim_address = value;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "soak_driver: bad %s %s\n", arg.c_str(), value.c_str());
      return false;
    }
  }
  // A command is required; without "--" and a program there is nothing to test.
  return !o.command.empty();
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// --- the server process ------------------------------------------------------

// The program under test in a temporary HOME, its output in a file there.
class ServerProcess {
 public:
  // Stops the child before removing its HOME, so the directory is not deleted under a running
  // process.
  ~ServerProcess() {
    Stop();
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }

  bool Start(const std::vector<std::string>& command) {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/corvane-soak-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    home_ = pattern;
    log_ = home_ / "corvane.log";
    // O_CLOEXEC keeps this descriptor out of the exec'd program; the copies dup2 makes in the
    // child do not carry the flag and survive as its stdout and stderr.
    const int log_fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) return false;
    std::vector<std::string> args = command;
    for (const char* flag : {"-open-browser=false", "-listen", "127.0.0.1"})
      args.emplace_back(flag);
    // The pointers index into `args`, which outlives the fork, so the child's execvp sees valid
    // strings.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string home = home_.string();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    // In the child: HOME redirected to the fresh directory, output to the log, then exec.
    if (pid_ == 0) {
      ::setenv("HOME", home.c_str(), 1);
      ::dup2(log_fd, STDOUT_FILENO);
      ::dup2(log_fd, STDERR_FILENO);
      // Standard input from /dev/null, so the server can never block reading the driver's
      // terminal.
      const int null_fd = ::open("/dev/null", O_RDONLY);
      if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
      ::execvp(argv[0], argv.data());
      // Only reached when exec failed; stderr is already the log file, so WaitForPort's caller
      // finds this text in the log.
      std::fprintf(stderr, "exec %s: %s\n", argv[0], std::strerror(errno));
      ::_exit(127);
    }
    ::close(log_fd);
    // The parent returns once the fork succeeds; whether the program really started shows only in
    // WaitForPort.
    return true;
  }

  // The port from the start line; 0 when none came within the limit.
  int WaitForPort(Clock::duration limit) {
    // Captures the port digits after the last colon of the URL in the server's start line.
    static const std::regex kStartLine(R"(Server starting on http://[^\s]*:(\d+))");
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      std::smatch match;
      // The whole log is reread on each 20 ms poll, so a start line written across two writes is
      // still found later.
      const std::string text = Log();
      if (std::regex_search(text, match, kStartLine)) return std::stoi(match[1].str());
      // A child that has already exited ends the wait at once instead of polling out the full
      // limit.
      if (!Running()) return 0;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return 0;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG reaps an exited child without blocking. Its status is kept and `pid_` set to -1, so
    // later calls return false without calling waitpid again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      pid_ = -1;
      return false;
    }
    return true;
  }

  // SIGTERM, then SIGKILL after 20 s; a text for the exit.
  std::string Stop() {
    // Already exited or never started: only the text describing how it ended.
    if (!Running()) return Exit();
    ::kill(pid_, SIGTERM);
    // 200 polls of 100 ms, the 20 s grace the comment above gives before SIGKILL.
    for (int i = 0; i < 200 && Running(); ++i) std::this_thread::sleep_for(milliseconds(100));
    if (Running()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = status;
      pid_ = -1;
      return "killed after SIGTERM went unanswered for 20 s";
    }
    return Exit();
  }

  // Reads the file from the start on every call, so each result holds all output so far.
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  pid_t pid() const { return pid_; }

 private:
  std::string Exit() const {
    // Only read after the child was reaped, so an empty status means the fork never happened.
    if (!status_) return "not started";
    if (WIFEXITED(*status_)) return "exit status " + std::to_string(WEXITSTATUS(*status_));
    if (WIFSIGNALED(*status_)) return "ended by signal " + std::to_string(WTERMSIG(*status_));
    return "ended";
  }

  std::filesystem::path home_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// --- the run -----------------------------------------------------------------

// One simulated browser user.
struct ClientState {
  // Position in `clients_` and `doing_`, and part of this client's seed.
  int index = 0;
  asio::ip::address_v4 source;
  // One kept-alive connection from `source`, reused by every request of this client across all
  // rounds.
  std::unique_ptr<HttpConnection> http;
  // The only codes DeleteOne and DeleteAll draw from; eight or more trigger a bulk delete in
  // ClientLoop.
  std::vector<std::string> codes;  // generated by this client and not yet deleted
  // Codes whose deletion failed half-way: deleted again, one at a time, until
  // a 204 or "not found" settles it.
  std::vector<std::string> unsettled;
  // Each client has its own generator, so the order in which tasks interleave does not change its
  // sequence of choices.
  std::mt19937_64 rng;
  // Points into Soak::doing_ for the clients of a round; left null in the warm-up, so every write
  // through it is guarded.
  std::string_view* doing = nullptr;  // what it does now, for a slow stop
};

// Cast from the index FaultInjector's weighted pick returns, so the order must match its weights.
enum class FaultKind { kDrop, kReset, kDelay, kSilence, kFatal, kCutAll };

class Soak {
 public:
  // `options` and `sim` are held by reference and must outlive the Soak; main keeps both alive
  // until io.run returns.
  Soak(asio::io_context& io, const Options& options, routersim::Simulator& sim,
       tcp::endpoint server, pid_t pid)
      : io_(io),
        options_(options),
        sim_(sim),
        server_(std::move(server)),
        pid_(pid),
        rng_(options.seed),
        wake_reconnector_(io) {}

  // The whole run: warm-up, start figures, rounds of load, the voucher check, and the printed
  // report.
  asio::awaitable<void> Run();

 private:
  // Tasks.
  void Spawn(asio::awaitable<void> task, int& live);
  // Both the counter and the limit are polled in 100 ms steps. The counter is held by reference,
  // so it sees Spawn's decrements as tasks finish.
  asio::awaitable<void> WaitUntilNone(const int& live, Clock::duration limit);
  asio::awaitable<void> Sleep(Clock::duration d);
  // Sleeps in steps of at most a second, and no longer once the run stops.
  asio::awaitable<void> SleepWhileRunning(Clock::duration d);
  asio::awaitable<void> ClientLoop(int index);
  asio::awaitable<void> Reconnector();
  asio::awaitable<void> FaultInjector();
  asio::awaitable<void> SlowSlot(int slot);
  asio::awaitable<void> SlowWindowCloser();
  asio::awaitable<void> Sampler(Clock::time_point since);

  // Client actions.
  asio::awaitable<HttpResult> Call(ClientState& c, std::string_view endpoint, Verb verb,
                                   std::string target, std::string body, int expected);
  asio::awaitable<void> List(ClientState& c);
  asio::awaitable<void> Generate(ClientState& c);
  asio::awaitable<void> DeleteOne(ClientState& c);
  asio::awaitable<void> DeleteAll(ClientState& c);
  asio::awaitable<bool> Upgrade(WsClient& ws, std::string_view endpoint, std::string_view refused);
  asio::awaitable<void> StatsStream(ClientState& c);
  asio::awaitable<void> Terminal(ClientState& c);
  asio::awaitable<bool> ConfirmHostKey(ClientState& c);
  asio::awaitable<std::string> ReadOutputUntil(WsClient& ws, std::string_view needle,
                                               std::string& output);

  // The router session.
  asio::awaitable<bool> ConnectRouter(HttpConnection& http, bool counted);
  asio::awaitable<std::optional<bool>> RouterConnected(HttpConnection& http);
  void NoteRouterDown();

  // Steps of Run.
  asio::awaitable<bool> WarmUp();
  asio::awaitable<void> WaitForIdle();
  asio::awaitable<void> CheckVouchers();
  asio::awaitable<Clock::duration> LoadRound();
  void PrintSetup() const;
  void PrintTimeline() const;

  Phase PhaseNow() const;
  Clock::duration Uniform(Clock::duration low, Clock::duration high);
  void Unexpected(std::string_view endpoint, const HttpResult& r);

  // All tasks share this single-threaded io_context, so the counters and tables below are changed
  // without locks.
  asio::io_context& io_;
  const Options& options_;
  routersim::Simulator& sim_;
  tcp::endpoint server_;
  pid_t pid_;
  std::mt19937_64 rng_;
  Report report_;

  // Start of the current round; the slow window is placed relative to it.
  Clock::time_point started_;
  Clock::time_point slow_start_;
  Clock::time_point slow_end_;
  // Set at the end of a round's duration. Client loops, the fault injector, slow slots and
  // SleepWhileRunning all check it.
  bool stopping_ = false;    // the clients and the fault injector finish
  // Set only after the clients have stopped, so the reconnector keeps the session alive while they
  // drain.
  bool round_over_ = false;  // the reconnector finishes
  bool finished_ = false;    // the sampler finishes
  // Counters of live tasks, incremented by Spawn and decremented when each task ends; the fault
  // injector is counted with the clients.
  int live_reconnector_ = 0;
  int live_clients_ = 0;
  std::vector<std::unique_ptr<ClientState>> clients_;
  // One entry per client, rewritten as it moves between actions, and printed grouped by action
  // while the stop waits.
  std::vector<std::string_view> doing_;  // each client's current action, for a slow stop
  int live_helpers_ = 0;
  int live_slow_ = 0;

  // Router session as the driver saw it.
  asio::steady_timer wake_reconnector_;
  // Set when the driver first sees the session gone; the interval up to recovery is added to
  // `down_total_`.
  std::optional<Clock::time_point> down_since_;
  Clock::duration down_total_{};

  // Slow connections.
  int slow_open_ = 0;
  int slow_open_max_ = 0;
  // Pointers to sockets that live on SlowSlot frames; a slot removes its own entry after its read
  // ends, before the socket goes away.
  std::unordered_map<int, tcp::socket*> slow_sockets_;
  Latencies slow_lifetimes_;

  // Vouchers.
  std::set<std::string> seeded_;
  std::unordered_set<std::string> reported_;   // by a 201 answer
  std::vector<std::string> reported_twice_;    // a code that two 201 answers reported
  std::unordered_set<std::string> deleted_;    // 204 to its deletion
  // Codes whose deletion fell through every known outcome. The router may or may not still hold
  // them, so the final check counts them apart.
  std::unordered_set<std::string> uncertain_;  // a deletion that failed half-way
  std::vector<std::string> delete_not_found_;  // "not found" to a first deletion

  // Figures.
  std::optional<ProcessFigures> start_figures_;
  // Each figure holds its own maximum, so the fields can come from different samples.
  ProcessFigures max_figures_;
  struct Sample {
    double at = 0;  // seconds since the first round started
    ProcessFigures figures;
    int slow_open = 0;
    double load = 0;
  };
  std::vector<Sample> timeline_;
  // Incremented in Unexpected for 503 answers whose body carries the not-connected text.
  int64_t not_connected_503_ = 0;
  int64_t session_broke_500_ = 0;
  int streams_open_ = 0;
  int streams_open_max_ = 0;
  int terminals_open_ = 0;
  int terminals_open_max_ = 0;
};

void Soak::Spawn(asio::awaitable<void> task, int& live) {
  ++live;
  // The counter was raised before the spawn and is lowered when the task ends, normally or not. An
  // exception is printed, not rethrown, so one failed task leaves the rest of the run going.
  asio::co_spawn(io_, std::move(task), [&live](const std::exception_ptr& e) {
    --live;
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& what) {
      std::fprintf(stderr, "soak_driver: a task ended by an error: %s\n", what.what());
    }
  });
}

asio::awaitable<void> Soak::WaitUntilNone(const int& live, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (live > 0 && Clock::now() < until) co_await Sleep(milliseconds(100));
}

asio::awaitable<void> Soak::Sleep(Clock::duration d) {
  asio::steady_timer timer(io_, d);
  // A cancelled or failed wait only makes the sleep return early; the error is ignored on purpose.
  auto [ec] = co_await timer.async_wait(kTuple);
  (void)ec;
}

asio::awaitable<void> Soak::SleepWhileRunning(Clock::duration d) {
  const auto until = Clock::now() + d;
  while (!stopping_ && Clock::now() < until) {
    // Steps of at most a second, so `stopping_` is noticed within a second: 3.4 s sleeps as 1, 1,
    // 1 and 0.4 s.
    co_await Sleep(std::min<Clock::duration>(until - Clock::now(), seconds(1)));
  }
}

Clock::duration Soak::Uniform(Clock::duration low, Clock::duration high) {
  if (high <= low) return low;
  // Inclusive range in Clock ticks, drawn from the shared `rng_`, so the fault and slow-slot
  // choices come from one sequence.
  std::uniform_int_distribution<int64_t> pick(low.count(), high.count());
  return Clock::duration(pick(rng_));
}

Phase Soak::PhaseNow() const {
  // Any slow connection held counts as the slow phase. Inside the window with none open, or after
  // it, is "after"; only the time before `slow_start_` is "before".
  if (slow_open_ > 0) return Phase::kSlowHeld;
  return Clock::now() < slow_start_ ? Phase::kBefore : Phase::kAfter;
}

void Soak::NoteRouterDown() {
  // Only the first report opens a down interval; later ones only wake the reconnector early.
  if (!down_since_) down_since_ = Clock::now();
  wake_reconnector_.cancel();
}

void Soak::Unexpected(std::string_view endpoint, const HttpResult& r) {
  // Status 0 means no HTTP answer at all. The transport text is tagged by whether the connection
  // was new or reused.
  if (r.status == 0) {
    report_.Error(endpoint,
                  r.transport + (r.fresh ? " (new connection)" : " (kept-alive connection)"));
    return;
  }
  const std::string kind = ErrorKindOf(r.status, r.body);
  report_.Error(endpoint, kind);
  // A refusal because the router is not connected; the reconnector is woken to restore the
  // session.
  if (r.status == 503 && r.body.find(kNotConnected) != std::string::npos) {
    ++not_connected_503_;
    NoteRouterDown();
  }
  // Counted only when the error kind names the router session, as a separate figure from the error
  // table.
  if (r.status == 500 && kind.find("router session") != std::string::npos) ++session_broke_500_;
  if (r.status == 500 && r.body.find("not connected") != std::string::npos) NoteRouterDown();
}

// One request of a client; its answer counted, its latency recorded when it
// is the expected one, anything else counted as an error by kind.
asio::awaitable<HttpResult> Soak::Call(ClientState& c, std::string_view endpoint, Verb verb,
                                       std::string target, std::string body, int expected) {
  // The phase is taken before sending, so a request is filed under the phase it started in, even
  // if its answer comes after the phase changes.
  const Phase phase = PhaseNow();
  const auto t0 = Clock::now();
  HttpResult r = co_await c.http->Send(verb, std::move(target), std::move(body), kRequestTimeout);
  const auto took = Clock::now() - t0;
  // Every HTTP answer is tallied by status. Latency is kept only for the expected status;
  // everything else goes through Unexpected.
  if (r.status != 0) report_.Answer(endpoint, r.status);
  if (r.status == expected) {
    report_.Latency(endpoint, phase, took);
  } else {
    Unexpected(endpoint, r);
  }
  co_return r;
}

asio::awaitable<void> Soak::List(ClientState& c) {
  (void)co_await Call(c, "GET /api/vouchers", Verb::get, "/api/vouchers", {}, 200);
}

asio::awaitable<void> Soak::Generate(ClientState& c) {
  // One to three vouchers per request, from this client's own generator.
  const int count = std::uniform_int_distribution<int>(1, 3)(c.rng);
  std::string body = R"({"profile":"default","count":)" + std::to_string(count) +
                     R"(,"expiry_value":1,"expiry_unit":"days"})";
  HttpResult r = co_await Call(c, "POST /api/vouchers/generate", Verb::post,
                               "/api/vouchers/generate", std::move(body), 201);
  // Without a 201 there are no codes to track. A failed generation that still made users shows up
  // later as orphans in CheckVouchers.
  if (r.status != 201) co_return;
  boost::system::error_code ec;
  json::value list = json::parse(r.body, ec);
  if (ec || !list.is_array()) {
    report_.Error("POST /api/vouchers/generate", "201 with a body that is not a JSON array");
    co_return;
  }
  for (const json::value& v : list.as_array()) {
    // Entries without a string "name" are skipped, yet still counted in the total below, since
    // that uses the array's size.
    const json::value* field = v.is_object() ? v.as_object().if_contains("name") : nullptr;
    const json::string* name = field != nullptr ? field->if_string() : nullptr;
    if (name == nullptr) continue;
    std::string code(name->data(), name->size());
    // A code reported twice is kept both in `reported_` and as a duplicate, and added to this
    // client's codes once per report.
    if (!reported_.insert(code).second) reported_twice_.push_back(code);
    c.codes.push_back(std::move(code));
  }
  report_.Count("vouchers", "reported by 201 answers",
                static_cast<int64_t>(list.as_array().size()));
}

asio::awaitable<void> Soak::DeleteOne(ClientState& c) {
  // An unsettled code first: the table stays the size the clients keep it at.
  const bool retry = !c.unsettled.empty();
  // Precondition: `unsettled` or `codes` is non-empty; ClientLoop only calls this when one of them
  // holds a code.
  std::vector<std::string>& from = retry ? c.unsettled : c.codes;
  const size_t at = std::uniform_int_distribution<size_t>(0, from.size() - 1)(c.rng);
  std::string code = from[at];
  // The code is taken out before the request. Each branch below either settles it or puts it back
  // on a list.
  from.erase(from.begin() + static_cast<std::ptrdiff_t>(at));
  // A retry's "not found" is no error of the server: the failed attempt had
  // removed the voucher after all. Retries are counted under a name of their own.
  HttpResult r = co_await Call(c,
                               retry ? "DELETE /api/vouchers/{name} again after a failed one"
                                     : "DELETE /api/vouchers/{name}",
                               Verb::delete_, "/api/vouchers/" + code, {}, 204);
  // The router has no such voucher: 500 "voucher <code> not found". After a
  // failed attempt that means the attempt had removed it after all.
  const bool not_found = r.status != 0 && r.body.find(" not found") != std::string::npos;
  // Settled as deleted by a 204, or by "not found" to a retry, since the earlier failed attempt
  // had removed it.
  if (r.status == 204 || (not_found && retry)) {
    deleted_.insert(code);
    uncertain_.erase(code);
  } else if (not_found) {
    // "Not found" to a first deletion of a reported code is recorded as a finding and not retried.
    delete_not_found_.push_back(code);
  } else if (r.status == 503 && r.body.find(kNotConnected) != std::string::npos) {
    // A not-connected refusal never reached the router, so the code goes back to the list it came
    // from, unchanged.
    from.push_back(code);  // refused before the router was asked
  } else {
    // Any other outcome, a transport error included, leaves the router state unknown. The code is
    // marked uncertain and retried first next time.
    uncertain_.insert(code);
    c.unsettled.push_back(code);
  }
}

asio::awaitable<void> Soak::DeleteAll(ClientState& c) {
  json::object body;
  json::array names;
  // Sends every code this client holds. With none it sends an empty list, though ClientLoop only
  // calls this at eight or more.
  for (const auto& code : c.codes) names.emplace_back(code);
  body["names"] = std::move(names);
  HttpResult r = co_await Call(c, "DELETE /api/vouchers/bulk", Verb::delete_, "/api/vouchers/bulk",
                               json::serialize(body), 204);
  // The router was never asked, so the codes stay in `codes` for a later bulk delete.
  if (r.status == 503 && r.body.find(kNotConnected) != std::string::npos) co_return;
  // One outcome for the whole batch: 204 settles every code, anything else makes every code
  // unsettled, to be retried one at a time by DeleteOne.
  for (auto& code : c.codes) {
    if (r.status == 204) {
      deleted_.insert(std::move(code));
    } else {
      uncertain_.insert(code);
      c.unsettled.push_back(std::move(code));
    }
  }
  c.codes.clear();
}

// Opens a WebSocket at `endpoint`, counting its answer; false when it was not
// upgraded, with a 503 counted under `refused` among what the caps did.
asio::awaitable<bool> Soak::Upgrade(WsClient& ws, std::string_view endpoint,
                                    std::string_view refused) {
  const std::string target(endpoint);
  // 90 s to be upgraded, shorter than the HTTP request limit.
  WsOpened opened = co_await ws.Open(target, seconds(90));
  if (opened.status != 0) report_.Answer(endpoint, opened.status);
  if (opened.status == 101) co_return true;
  // Rebuilt as an HttpResult marked fresh, since each WebSocket has its own new connection, so
  // Unexpected can file it the same way.
  HttpResult r{opened.status, opened.body, opened.transport, true};
  Unexpected(endpoint, r);
  if (opened.status == 503) report_.Count("caps as the clients saw them", refused);
  co_return false;
}

asio::awaitable<void> Soak::StatsStream(ClientState& c) {
  constexpr std::string_view kEndpoint = "/ws/voucher-stats";
  // A new connection from the client's address, apart from its kept-alive HTTP connection.
  WsClient ws(io_.get_executor(), server_, c.source);
  const Phase phase = PhaseNow();
  const auto t0 = Clock::now();
  const bool open = co_await Upgrade(ws, kEndpoint, "statistics stream refused with 503");
  if (!open) co_return;
  report_.Latency("/ws/voucher-stats upgrade", phase, Clock::now() - t0);
  // The open count rises only after a successful upgrade and falls at the end, so the maximum
  // counts streams held at once.
  streams_open_max_ = std::max(streams_open_max_, ++streams_open_);
  // How long to hold the stream, 5 to 20 s, drawn from the shared generator.
  const auto until = Clock::now() + Uniform(seconds(5), seconds(20));
  int64_t frames = 0;
  std::string text;
  for (;;) {
    boost::system::error_code ec = co_await ws.Read(text);
    if (ec) {
      report_.Count("statistics streams",
                    "ended by the server (" + TransportKind(ec, false, true) + ")");
      break;
    }
    ++frames;
    if (text.find(kNotConnected) != std::string::npos) {
      report_.Count("statistics streams", "\"not connected\" frames");
    }
    // The deadline and the stop are only checked after a frame arrives, so a stream closes on the
    // first frame after its time.
    if (Clock::now() >= until || stopping_) {
      report_.Count("statistics streams", "closed by the client after their time");
      break;
    }
  }
  --streams_open_;
  report_.Count("statistics streams", "frames received", frames);
  co_await ws.Close();
}

asio::awaitable<void> Soak::Terminal(ClientState& c) {
  constexpr std::string_view kEndpoint = "/ws/terminal";
  WsClient ws(io_.get_executor(), server_, c.source);
  const Phase phase = PhaseNow();
  const auto t0 = Clock::now();
  if (c.doing != nullptr) *c.doing = "terminal: upgrade";
  const bool open = co_await Upgrade(ws, kEndpoint, "terminal refused with 503");
  if (!open) co_return;
  // Counted only once upgraded, and lowered on every path below, before the close.
  terminals_open_max_ = std::max(terminals_open_max_, ++terminals_open_);
  std::string output;
  if (c.doing != nullptr) *c.doing = "terminal: to the prompt";
  // "] > " ends the router shell's prompt. The latency below runs from before the upgrade, so it
  // includes the upgrade.
  std::string failed = co_await ReadOutputUntil(ws, "] > ", output);
  if (failed.empty()) {
    report_.Latency("/ws/terminal to the prompt", phase, Clock::now() - t0);
    output.clear();
    const auto t1 = Clock::now();
    if (c.doing != nullptr) *c.doing = "terminal: command";
    (void)co_await ws.Write(R"({"type":"input","data":"/system resource print\r"})");
    // The command's output is complete when the next prompt appears.
    failed = co_await ReadOutputUntil(ws, "] > ", output);
    if (failed.empty()) report_.Latency("/ws/terminal command", PhaseNow(), Clock::now() - t1);
  }
  if (!failed.empty()) {
    report_.Error("/ws/terminal session", failed);
  } else if (std::bernoulli_distribution(0.5)(c.rng)) {
    // The shell ends from the router's side; the server then says so and closes.
    if (c.doing != nullptr) *c.doing = "terminal: /quit";
    // The server reports the shell's end with a "disconnect" frame and leaves
    // the socket to the page, which then shows the terminal as disconnected
    // until it is left: the client closes it here.
    const auto t1 = Clock::now();
    (void)co_await ws.Write(R"({"type":"input","data":"/quit\r"})");
    std::string text;
    bool disconnect = false;
    // Frames are read until one mentions "disconnect" or the socket ends. Which of the two
    // happened decides the count below.
    while (!disconnect) {
      boost::system::error_code ec = co_await ws.Read(text);
      if (ec) break;
      disconnect = text.find("\"disconnect\"") != std::string::npos;
    }
    if (disconnect)
      report_.Latency("/ws/terminal /quit to the disconnect frame", PhaseNow(), Clock::now() - t1);
    report_.Count("terminal sessions", disconnect ? "ended by /quit with a disconnect frame"
                                                  : "ended by /quit without a disconnect frame");
  } else {
    report_.Count("terminal sessions", "closed by the client");
  }
  --terminals_open_;
  if (c.doing != nullptr) *c.doing = "terminal: close";
  co_await ws.Close();
}

// Terminal output frames, appended to `output`, until it holds `needle`; empty
// then, else what came instead (an error frame, the end of the socket).
// The first terminal to the router meets its SSH host key; the warm-up
// confirms it as an admin would, so that every terminal after reaches the
// shell. False when the key could not be read or pinned.
asio::awaitable<bool> Soak::ConfirmHostKey(ClientState& c) {
  // Comes from the client's address, like a terminal would, and is closed as soon as the first
  // frame is read.
  WsClient ws(io_.get_executor(), server_, c.source);
  // Named, not temporaries inside the co_await: GCC 12 destroys such a
  // temporary twice.
  const std::string target = "/ws/terminal";
  WsOpened opened = co_await ws.Open(target, seconds(90));
  // Anything but an upgrade means the key cannot be read here, and the pin is not attempted.
  if (opened.status != 101) co_return false;
  std::string text;
  boost::system::error_code ec = co_await ws.Read(text);
  co_await ws.Close();
  if (ec) co_return false;
  boost::system::error_code parse_ec;
  json::value frame = json::parse(text, parse_ec);
  if (parse_ec || !frame.is_object()) co_return false;
  // The first frame is expected to carry the key's fingerprint as a string field.
  const json::value* fingerprint = frame.as_object().if_contains("fingerprint");
  if (fingerprint == nullptr || !fingerprint->is_string()) co_return false;
  json::object body;
  // The key is pinned for the simulator's address on port 22, the port the terminal dials.
  body["host"] = sim_.address();
  body["port"] = 22;
  body["fingerprint"] = fingerprint->as_string();
  std::string pin = json::serialize(body);
  HttpResult r =
      co_await c.http->Send(Verb::post, "/api/ssh-host-keys", std::move(pin), kRequestTimeout);
  // Only 204 counts as pinned. The answer is not recorded in the report.
  co_return r.status == 204;
}

asio::awaitable<std::string> Soak::ReadOutputUntil(WsClient& ws, std::string_view needle,
                                                   std::string& output) {
  std::string text;
  for (;;) {
    boost::system::error_code ec = co_await ws.Read(text);
    // The end of the socket is reported with its transport kind, and the caller files it as the
    // session's error.
    if (ec) co_return "ended before the prompt (" + TransportKind(ec, false, true) + ")";
    boost::system::error_code parse_ec;
    json::value frame = json::parse(text, parse_ec);
    if (parse_ec || !frame.is_object()) co_return "a frame that is not JSON";
    const json::object& o = frame.as_object();
    const json::value* type = o.if_contains("type");
    const json::value* data = o.if_contains("data");
    if (type == nullptr || !type->is_string()) co_return "a frame without a type";
    const bool has_text = data != nullptr && data->is_string();
    if (type->as_string() == "error") {
      // An error frame ends the wait with its text; one without text yields just the prefix.
      co_return "error frame: " + (has_text ? std::string(data->as_string()) : std::string());
    }
    // Frames of other types, and output frames without text, are skipped.
    if (type->as_string() != "output" || !has_text) continue;
    output.append(data->as_string().data(), data->as_string().size());
    // The needle is searched in the accumulated output, so a prompt split across two frames is
    // still found.
    if (output.find(needle) != std::string::npos) co_return std::string();
  }
}

asio::awaitable<void> Soak::ClientLoop(int index) {
  // A client keeps its codes from one round to the next.
  std::unique_ptr<ClientState>& state = clients_[static_cast<size_t>(index)];
  if (!state) {
    state = std::make_unique<ClientState>();
    state->index = index;
    // Addresses are handed out round-robin. With 200 clients and 11 addresses, client 11 uses the
    // first address again.
    state->source =
        options_.client_addresses[static_cast<size_t>(index) % options_.client_addresses.size()];
    state->http = std::make_unique<HttpConnection>(io_.get_executor(), server_, state->source);
    // Offset from the seed, and differing per client, so client generators neither match each
    // other nor `rng_`.
    state->rng.seed(options_.seed + 1000 + static_cast<uint64_t>(index));
  }
  ClientState& c = *state;
  // Weights of the actions: mostly listings, as an operator's pages make; a
  // stream or a terminal is held for seconds, so a few of them go a long way.
  std::discrete_distribution<int> action({50, 24, 14, 2.0, 0.5});
  // Think time is uniform from 0 to twice `think`, so it averages `think`.
  std::uniform_int_distribution<int64_t> think(0, 2 * options_.think.count());
  // An initial random wait staggers the clients instead of starting them all in the same instant.
  co_await Sleep(Clock::duration(think(c.rng)));
  std::string_view& doing = doing_[static_cast<size_t>(index)];
  c.doing = &doing;
  while (!stopping_) {
    // Eight held codes force a bulk delete before any other action, which keeps each client's
    // share of the router table small.
    if (c.codes.size() >= 8) {
      doing = "bulk delete";
      co_await DeleteAll(c);
    } else {
      switch (action(c.rng)) {
        case 0:
          doing = "list";
          co_await List(c);
          break;
        case 1:
          doing = "generate";
          co_await Generate(c);
          break;
        case 2:
          // Nothing to delete: a listing is made instead, so the weights still produce a request.
          if (c.codes.empty() && c.unsettled.empty()) {
            doing = "list";
            co_await List(c);
          } else {
            doing = "delete";
            co_await DeleteOne(c);
          }
          break;
        case 3:
          doing = "statistics stream";
          co_await StatsStream(c);
          break;
        default:
          doing = "terminal";
          co_await Terminal(c);
          break;
      }
    }
    doing = "think";
    co_await Sleep(Clock::duration(think(c.rng)));
  }
  // Marked done, so the stop's busy report leaves this client out.
  doing = "done";
  // What is left stays on the router; the check knows it is expected there.
  c.http->Close();
}

asio::awaitable<std::optional<bool>> Soak::RouterConnected(HttpConnection& http) {
  HttpResult r = co_await http.Send(Verb::get, "/api/auth/status", {}, kRequestTimeout);
  if (r.status != 0) report_.Answer("GET /api/auth/status", r.status);
  // Any answer other than 200, or none, means the state is unknown, which the reconnector treats
  // the same as connected.
  if (r.status != 200) co_return std::nullopt;
  // A substring test on the body, which assumes the JSON has no space after the colon.
  co_return r.body.find("\"connected\":true") != std::string::npos;
}

asio::awaitable<bool> Soak::ConnectRouter(HttpConnection& http, bool counted) {
  // The simulator's own address, port and password, the same as StartSimulator gave it.
  const std::string body = R"({"host":")" + sim_.address() + R"(","port":)" +
                           std::to_string(sim_.port()) + R"(,"username":"admin","password":")" +
                           std::string(kRouterPassword) + R"(","tls":false})";
  const Phase phase = PhaseNow();
  const auto t0 = Clock::now();
  HttpResult r = co_await http.Send(Verb::post, "/api/auth/connect", body, kRequestTimeout);
  // Uncounted calls, from the warm-up and the end of a round, leave no trace in the report.
  if (!counted) co_return r.status == 200;
  if (r.status != 0) report_.Answer("POST /api/auth/connect", r.status);
  if (r.status == 200) {
    report_.Latency("POST /api/auth/connect", phase, Clock::now() - t0);
    co_return true;
  }
  Unexpected("POST /api/auth/connect", r);
  co_return false;
}

asio::awaitable<void> Soak::Reconnector() {
  // From an address of its own, so that it is never one of the clients.
  // Its connection is closed after each look, so that it holds nothing on
  // the server between them.
  HttpConnection http(io_.get_executor(), server_, asio::ip::make_address_v4("127.0.0.9"));
  while (!round_over_) {
    http.Close();
    // Checks every 2 s, or sooner when NoteRouterDown or the end of the round cancels the timer.
    wake_reconnector_.expires_after(seconds(2));
    auto [ec] = co_await wake_reconnector_.async_wait(kTuple);
    (void)ec;
    if (round_over_) break;
    std::optional<bool> connected = co_await RouterConnected(http);
    if (!connected || *connected) {
      // Connected again while a down interval was open: that interval is closed without the driver
      // reconnecting.
      if (connected && down_since_) {
        // Someone else (the warm-up, or nobody needed to) brought it back.
        down_total_ += Clock::now() - *down_since_;
        down_since_.reset();
      }
      continue;
    }
    // Opens a down interval if nobody reported one, so the time is counted from here.
    if (!down_since_) down_since_ = Clock::now();
    // Retries each second until connected or the round is over; an interval still open then is
    // closed by LoadRound.
    while (!round_over_) {
      if (co_await ConnectRouter(http, true)) {
        report_.Count("router session", "reconnected by the driver");
        down_total_ += Clock::now() - *down_since_;
        down_since_.reset();
        break;
      }
      report_.Count("router session", "reconnect attempts that failed");
      co_await Sleep(seconds(1));
    }
  }
  http.Close();
}

asio::awaitable<void> Soak::FaultInjector() {
  // Weights: drop, reset, slow replies, silence, !fatal, every connection cut.
  std::discrete_distribution<int> pick({25, 25, 20, 4, 16, 10});
  static constexpr const char* kFatalPaths[] = {"/ip/hotspot/user/print", "/ip/hotspot/user/add",
                                                "/ip/hotspot/user/remove",
                                                "/ip/hotspot/active/print"};
  // Exponential gaps averaging `fault_every`. The max(1.0, ...) below keeps each gap at least a
  // second.
  std::exponential_distribution<double> gap(1.0 / Seconds(options_.fault_every));
  // Five quiet seconds first, so the clients are under way before the first fault.
  co_await Sleep(seconds(5));
  while (!stopping_) {
    co_await SleepWhileRunning(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(1.0, gap(rng_)))));
    if (stopping_) break;
    switch (static_cast<FaultKind>(pick(rng_))) {
      case FaultKind::kDrop:
        // The number passed is drawn from 1 to 20; the connection is closed with a FIN.
        sim_.DropOnCommand(std::uniform_int_distribution<int>(1, 20)(rng_),
                           routersim::Drop::kClose);
        report_.Count("faults injected", "drop (FIN) on a coming command");
        co_await SleepWhileRunning(seconds(3));
        break;
      case FaultKind::kReset:
        sim_.DropOnCommand(std::uniform_int_distribution<int>(1, 20)(rng_),
                           routersim::Drop::kReset);
        report_.Count("faults injected", "reset (RST) on a coming command");
        co_await SleepWhileRunning(seconds(3));
        break;
      case FaultKind::kDelay:
        sim_.SetReplyDelay(milliseconds(std::uniform_int_distribution<int>(50, 800)(rng_)));
        report_.Count("faults injected", "slow replies (50-800 ms each, for 2-8 s)");
        // One delay for all replies, 50 to 800 ms, held for 2 to 8 s and then cleared below.
        co_await SleepWhileRunning(Uniform(seconds(2), seconds(8)));
        break;
      case FaultKind::kSilence:
        sim_.SetSilent(true);
        report_.Count("faults injected",
                      "silence (2-6 s; unanswered commands wait for the deadline)");
        co_await SleepWhileRunning(Uniform(seconds(2), seconds(6)));
        break;
      case FaultKind::kFatal:
        // One of the four command paths the clients' actions use, picked uniformly.
        sim_.FatalOnPath(kFatalPaths[std::uniform_int_distribution<size_t>(0, 3)(rng_)],
                         "soak: simulated fatal");
        report_.Count("faults injected", "!fatal on one command path (0.3-2 s)");
        co_await SleepWhileRunning(Uniform(milliseconds(300), seconds(2)));
        break;
      case FaultKind::kCutAll:
        sim_.DropAllConnections(std::bernoulli_distribution(0.5)(rng_) ? routersim::Drop::kReset
                                                                       : routersim::Drop::kClose);
        report_.Count("faults injected", "every router connection cut at once");
        // A one-off cut with no hold; the following ClearFaults returns at once to normal.
        break;
    }
    // Each fault is cleared after its hold, so at most one is armed at a time.
    sim_.ClearFaults();
  }
  // Cleared again on leaving, so a stop during a hold leaves no fault armed.
  sim_.ClearFaults();
}

asio::awaitable<void> Soak::SlowSlot(int slot) {
  // Slots share the slow addresses round-robin, like the clients share theirs.
  const asio::ip::address_v4 source =
      options_.slow_addresses[static_cast<size_t>(slot) % options_.slow_addresses.size()];
  // Opened over the first five seconds of the window rather than all at once.
  co_await Sleep(slow_start_ - Clock::now() +
                 milliseconds(5000LL * slot / std::max(1, options_.slow)));
  // Never ends with the blank line, so the request stays incomplete and the server must time it
  // out.
  static constexpr std::string_view kHalfHead =
      "GET /api/vouchers HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: corvane-soak-slow\r\n";
  while (Clock::now() < slow_end_ && !stopping_) {
    beast::tcp_stream stream(io_);
    if (auto ec = co_await ConnectFrom(stream, source, server_, seconds(10)); ec) {
      report_.Count("slow connections", "connect failed: " + TransportKind(ec, true, false));
      co_await Sleep(Uniform(seconds(1), seconds(3)));
      continue;
    }
    // The stream's connect timeout must not run on into the hold; the bare socket is kept, and
    // only the server or the closer ends it.
    stream.expires_never();
    tcp::socket socket = stream.release_socket();
    report_.Count("slow connections", "opened");
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(kHalfHead), kTuple);
    if (write_ec) {
      report_.Count("slow connections",
                    "half head not sent: " + TransportKind(write_ec, false, false));
      // The socket is dropped at the end of this iteration, and the slot tries again at once.
      continue;
    }
    // Registered only while its read is pending, so SlowWindowCloser only ever cancels live
    // sockets.
    slow_sockets_[slot] = &socket;
    slow_open_max_ = std::max(slow_open_max_, ++slow_open_);
    const auto t0 = Clock::now();
    std::array<char, 256> answer{};
    // Waits for anything at all: an answer from the server, its closing, or cancellation by the
    // closer.
    auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(answer), kTuple);
    const auto lifetime = Clock::now() - t0;
    --slow_open_;
    slow_sockets_.erase(slot);
    // Cancelled by SlowWindowCloser: held to the window's end, so this slot stops and its lifetime
    // is not recorded.
    if (read_ec == asio::error::operation_aborted) {
      report_.Count("slow connections", "held until the driver closed them at the window's end");
      break;
    }
    slow_lifetimes_.Add(lifetime);
    std::string how;
    if (!read_ec) {
      const std::string_view head(answer.data(), n);
      // Only the status line of the answer is kept, cut at the first carriage return.
      how = "answered \"" + std::string(head.substr(0, head.find('\r'))) + "\"";
    } else {
      how = TransportKind(read_ec, false, false);
    }
    const double s = Seconds(lifetime);
    // Buckets by lifetime: a 10.5 s lifetime counts as "after 9-12 s".
    const char* when = s < 1    ? "within 1 s"
                       : s < 9  ? "after 1-9 s"
                       : s < 12 ? "after 9-12 s"
                                : "after 12 s or more";
    report_.Count("slow connections", "ended by the server " + std::string(when) + ": " + how);
    boost::system::error_code ignored;
    socket.close(ignored);
    // Pause before reopening, uniform from 0 to twice `slow_reopen`, so it averages `slow_reopen`.
    co_await Sleep(Uniform(Clock::duration::zero(), 2 * options_.slow_reopen));
  }
}

asio::awaitable<void> Soak::SlowWindowCloser() {
  co_await Sleep(slow_end_ - Clock::now());
  // Closing cancels each slot's pending read; a slot then ends.
  for (int round = 0; round < 100 && (live_slow_ > 0); ++round) {
    std::vector<tcp::socket*> open;
    // Pointers are copied first: resumed slots erase their own entries from the map while this
    // loop runs.
    for (auto& [slot, socket] : slow_sockets_) open.push_back(socket);
    for (tcp::socket* socket : open) {
      boost::system::error_code ignored;
      // Cancelling makes the pending read finish with operation_aborted; SlowSlot then breaks out
      // of its loop.
      socket->cancel(ignored);
    }
    co_await Sleep(milliseconds(100));
  }
}

asio::awaitable<void> Soak::Sampler(Clock::time_point since) {
  while (!finished_) {
    Sample t;
    t.at = Seconds(Clock::now() - since);
    // The timeline gets a sample even when the figures could not be read; that sample keeps the
    // figures' default values.
    if (auto f = ReadProcessFigures(pid_)) {
      t.figures = *f;
      max_figures_.rss_kib = std::max(max_figures_.rss_kib, f->rss_kib);
      max_figures_.peak_rss_kib = std::max(max_figures_.peak_rss_kib, f->peak_rss_kib);
      max_figures_.fds = std::max(max_figures_.fds, f->fds);
      max_figures_.threads = std::max(max_figures_.threads, f->threads);
    }
    t.slow_open = slow_open_;
    // Taken with each sample, so load can be put beside the server's figures.
    t.load = LoadAverage();
    timeline_.push_back(t);
    co_await Sleep(seconds(5));
  }
}

// One of each action, so that whatever the server sets up on first use is
// there before the start figures are read.
asio::awaitable<bool> Soak::WarmUp() {
  ClientState c;
  c.source = asio::ip::make_address_v4("127.0.0.9");
  c.http = std::make_unique<HttpConnection>(io_.get_executor(), server_, c.source);
  // The same seed as `rng_`, though a separate generator, so the warm-up's choices do not move the
  // run's sequence.
  c.rng.seed(options_.seed);
  // Opens the router session. Without it, nothing the warm-up does can reach the router.
  if (!co_await ConnectRouter(*c.http, false)) {
    std::printf("  the router session could not be opened\n");
    co_return false;
  }
  Report quiet;
  // The warm-up's answers and errors go to `quiet`, and the swap back below restores the run's
  // empty report.
  std::swap(quiet, report_);
  co_await List(c);
  co_await Generate(c);
  co_await DeleteAll(c);
  co_await StatsStream(c);
  // The host key is pinned between the stream and the terminal, so this terminal and every later
  // one reach the shell.
  const bool confirmed = co_await ConfirmHostKey(c);
  co_await Terminal(c);
  std::swap(quiet, report_);
  c.http->Close();
  // The warm-up's codes are forgotten, so the final check looks only at what the rounds reported.
  reported_.clear();
  deleted_.clear();
  uncertain_.clear();
  if (!confirmed) std::printf("  the router's SSH host key could not be confirmed\n");
  // Success is judged only by the generation having reported codes; the other actions may fail
  // without stopping the run.
  const bool ok = quiet.Counted("vouchers", "reported by 201 answers") > 0;
  if (!ok) {
    std::printf("  warm-up did not go through:\n");
    quiet.PrintErrors();
  }
  co_return ok;
}

// Until the descriptor and thread counts stop moving (or equal the start's).
asio::awaitable<void> Soak::WaitForIdle() {
  const auto t0 = Clock::now();
  std::optional<ProcessFigures> last;
  int steady = 0;
  // Gives up after 90 s; the time actually waited is printed.
  while (Clock::now() - t0 < seconds(90)) {
    co_await Sleep(seconds(1));
    auto f = ReadProcessFigures(pid_);
    if (!f) break;
    // Back to the start's descriptors and threads for three one-second samples in a row ends the
    // wait early.
    if (start_figures_ && f->fds == start_figures_->fds && f->threads == start_figures_->threads) {
      if (++steady >= 3) break;
    } else if (last && f->fds == last->fds && f->threads == last->threads) {
      if (++steady >= 10) break;
    } else {
      steady = 0;
    }
    last = f;
  }
  std::printf("  idle again after: %.0f s\n", Seconds(Clock::now() - t0));
}

asio::awaitable<void> Soak::CheckVouchers() {
  std::printf("== vouchers: every code a 201 reported, against the simulator\n");
  // A multiset, so names held twice by the router can be counted below.
  std::multiset<std::string> on_router;
  for (const routersim::Entry& user : sim_.Table("/ip/hotspot/user"))
    on_router.insert(user.Get("name"));

  // The same table as corvane lists it, with the faults off.
  HttpConnection http(io_.get_executor(), server_, asio::ip::make_address_v4("127.0.0.9"));
  // Queried after the rounds, with the faults cleared, through a new connection from 127.0.0.9.
  HttpResult r = co_await http.Send(Verb::get, "/api/vouchers", {}, kRequestTimeout);
  http.Close();
  std::multiset<std::string> listed;
  if (r.status == 200) {
    boost::system::error_code ec;
    json::value v = json::parse(r.body, ec);
    if (!ec && v.is_array()) {
      for (const json::value& item : v.as_array()) {
        if (const json::value* name =
                item.is_object() ? item.as_object().if_contains("name") : nullptr) {
          if (name->is_string()) listed.insert(std::string(name->as_string()));
        }
      }
    }
  }

  int64_t lost = 0;
  int64_t came_back = 0;
  int64_t uncertain_there = 0;
  std::vector<std::string> lost_codes;
  // Each reported code has one fate: deleted, uncertain, or expected on the router. Only the last
  // can be lost.
  for (const auto& code : reported_) {
    const bool there = on_router.contains(code);
    if (deleted_.contains(code)) {
      if (there) ++came_back;
    } else if (uncertain_.contains(code)) {
      if (there) ++uncertain_there;
    } else if (!there) {
      ++lost;
      if (lost_codes.size() < 10) lost_codes.push_back(code);
    }
  }
  int64_t duplicated_on_router = 0;
  int64_t orphans = 0;
  // upper_bound skips to the next distinct name, so each name is tested once however often it
  // appears.
  for (auto it = on_router.begin(); it != on_router.end(); it = on_router.upper_bound(*it)) {
    if (on_router.count(*it) > 1) ++duplicated_on_router;
    // On the router but neither seeded nor reported: made by a generation whose answer was not a
    // 201.
    if (!reported_.contains(*it) && !seeded_.contains(*it)) ++orphans;
  }
  // Listed are the users that carry a voucher comment (seeded plain users are
  // not vouchers), so the listing is compared one way, and against the codes
  // expected there.
  std::set<std::string> listed_set(listed.begin(), listed.end());
  int64_t listing_mismatch = 0;
  for (const auto& name : listed_set) {
    if (!on_router.contains(name)) ++listing_mismatch;
  }
  int64_t not_listed = 0;
  for (const auto& code : reported_) {
    if (!deleted_.contains(code) && !uncertain_.contains(code) && !listed_set.contains(code)) {
      ++not_listed;
    }
  }

  std::printf("  codes reported by 201 answers: %zu\n", reported_.size());
  std::printf("  of which deleted by the driver (204): %zu\n", deleted_.size());
  std::printf(
      "  of which a deletion failed half-way (outcome unknown): %zu (%lld still on the router)\n",
      uncertain_.size(), static_cast<long long>(uncertain_there));
  std::printf("  expected on the router and missing (lost): %lld\n", static_cast<long long>(lost));
  for (const auto& code : lost_codes) std::printf("    lost: %s\n", code.c_str());
  std::printf("  deleted (204) yet on the router: %lld\n", static_cast<long long>(came_back));
  std::printf("  \"not found\" to the first deletion of a reported code: %zu\n",
              delete_not_found_.size());
  for (size_t i = 0; i < delete_not_found_.size() && i < 10; ++i) {
    std::printf("    not found: %s\n", delete_not_found_[i].c_str());
  }
  std::printf("  codes reported by two 201 answers: %zu\n", reported_twice_.size());
  for (size_t i = 0; i < reported_twice_.size() && i < 10; ++i) {
    std::printf("    twice: %s\n", reported_twice_[i].c_str());
  }
  std::printf("  names twice on the router: %lld\n", static_cast<long long>(duplicated_on_router));
  std::printf(
      "  users on the router: %zu (seeded %zu); made by a generation that then failed, never "
      "reported: %lld\n",
      on_router.size(), seeded_.size(), static_cast<long long>(orphans));
  // The listing's size minus its distinct names gives the names listed twice.
  std::printf(
      "  corvane's listing after the run: status %d, %zu vouchers, %zu names twice, %lld not on "
      "the router, %lld expected codes missing from it\n",
      r.status, listed.size(), listed.size() - listed_set.size(),
      static_cast<long long>(listing_mismatch), static_cast<long long>(not_listed));
}

void Soak::PrintSetup() const {
  std::printf("== soak set-up\n");
  std::printf(
      "  duration: %.0f s x %d round(s); clients: %d from %s-%s; slow connections: %d from %s-%s\n",
      Seconds(options_.duration), options_.rounds, options_.clients,
      options_.client_addresses.front().to_string().c_str(),
      options_.client_addresses.back().to_string().c_str(), options_.slow,
      options_.slow_addresses.front().to_string().c_str(),
      options_.slow_addresses.back().to_string().c_str());
  // The window is the middle third: with 600 s rounds, slow connections are held from 200 s to 400
  // s.
  std::printf(
      "  slow connections held from %.0f s to %.0f s of each round (re-opened %.0f s on average "
      "after the server closes one)\n",
      Seconds(options_.duration / 3), Seconds(2 * options_.duration / 3),
      Seconds(options_.slow_reopen));
  std::printf("  think time: 0-%.0f ms; faults: %s, one every %.0f s on average; seed: %llu\n",
              Seconds(2 * options_.think) * 1000, options_.faults ? "on" : "off",
              Seconds(options_.fault_every), static_cast<unsigned long long>(options_.seed));
  std::printf("  simulator: %s:%u (SSH console on port 22); server: %s\n", sim_.address().c_str(),
              sim_.port(), server_.address().to_string().c_str());
}

// One round of load: the clients, the faults and the slow connections for
// the configured duration, then everything stopped and the session connected
// again; the time it ran.
asio::awaitable<Clock::duration> Soak::LoadRound() {
  started_ = Clock::now();
  // Recomputed for every round, relative to that round's start.
  slow_start_ = started_ + options_.duration / 3;
  slow_end_ = started_ + 2 * options_.duration / 3;
  // Both flags are reset, so the same loops can be spawned again for the next round.
  stopping_ = false;
  round_over_ = false;
  Spawn(Reconnector(), live_reconnector_);
  // Counted with the clients, so the stop also waits for the injector's current hold to end.
  if (options_.faults) Spawn(FaultInjector(), live_clients_);
  // Every client's entry is reset before the clients start, and each client rewrites its own.
  doing_.assign(static_cast<size_t>(options_.clients), "starting");
  // Resizing keeps the states from earlier rounds; only new indices start empty.
  clients_.resize(static_cast<size_t>(options_.clients));
  for (int i = 0; i < options_.clients; ++i) Spawn(ClientLoop(i), live_clients_);
  for (int i = 0; i < options_.slow; ++i) Spawn(SlowSlot(i), live_slow_);
  Spawn(SlowWindowCloser(), live_slow_);

  co_await Sleep(options_.duration);
  stopping_ = true;
  // Cleared at the stop, so the clients drain without meeting new faults.
  sim_.ClearFaults();
  const auto stop_at = Clock::now();
  // Waits in steps of 10 s, up to 200 s, printing the actions still busy after each step. The
  // fault injector has no entry, so it never appears there.
  for (int waited = 0; waited < 200 && live_clients_ > 0; waited += 10) {
    co_await WaitUntilNone(live_clients_, seconds(10));
    if (live_clients_ == 0) break;
    std::map<std::string_view, int> busy;
    for (std::string_view d : doing_) {
      if (d != "done") ++busy[d];
    }
    std::string what;
    for (const auto& [d, n] : busy) what += " " + std::string(d) + ": " + std::to_string(n) + ";";
    std::fprintf(stderr, "soak_driver: %d s after the stop, still busy:%s\n", waited + 10,
                 what.c_str());
  }
  // Slow slots get up to 30 s more; the window closer has normally ended them before this.
  co_await WaitUntilNone(live_slow_, seconds(30));
  std::printf("  clients finished %.1f s after the stop (%d still running)\n",
              Seconds(Clock::now() - stop_at), live_clients_ + live_slow_);
  // The round's time runs from its start to the end of the drain; it is the figure requests per
  // second are computed over.
  const auto ran = Clock::now() - started_;
  round_over_ = true;
  // Wakes the reconnector from its timer so it sees `round_over_` at once.
  wake_reconnector_.cancel();
  co_await WaitUntilNone(live_reconnector_, seconds(200));
  // A session still down at the end counts as down up to now.
  if (down_since_) {
    down_total_ += Clock::now() - *down_since_;
    down_since_.reset();
  }

  // The session as it was at the start: connected.
  HttpConnection http(io_.get_executor(), server_, asio::ip::make_address_v4("127.0.0.9"));
  std::optional<bool> connected = co_await RouterConnected(http);
  // Reconnects uncounted, so the next round, or the final check, starts with a connected session
  // as the first did.
  if (connected && !*connected) (void)co_await ConnectRouter(http, false);
  http.Close();
  co_return ran;
}

asio::awaitable<void> Soak::Run() {
  // Read before the warm-up, so only the simulator's own users count as seeded.
  for (const routersim::Entry& user : sim_.Table("/ip/hotspot/user")) {
    seeded_.insert(user.Get("name"));
  }
  std::printf("== warm-up (one of each action)\n");
  if (!co_await WarmUp()) co_return;
  // A pause after the warm-up, so its connections can close before the start figures are read.
  co_await Sleep(seconds(3));
  start_figures_ = ReadProcessFigures(pid_);
  if (!start_figures_) {
    std::printf("  the server is gone\n");
    co_return;
  }
  PrintSetup();
  std::printf("== server at the start\n  %s\n", FormatFigures(*start_figures_).c_str());
  std::fflush(stdout);

  const auto first_start = Clock::now();
  // One sampler across every round and the pauses between them; each sample's time is counted from
  // the first round's start.
  Spawn(Sampler(first_start), live_helpers_);
  Clock::duration ran{};
  std::vector<ProcessFigures> after_rounds;
  for (int round = 1; round <= options_.rounds; ++round) {
    std::printf("== round %d of %d\n", round, options_.rounds);
    std::fflush(stdout);
    ran += co_await LoadRound();
    // A round followed by another waits for the server to go idle, and its figures are recorded
    // for a leak check.
    if (round < options_.rounds) {
      co_await WaitForIdle();
      if (auto f = ReadProcessFigures(pid_)) {
        std::printf("  server idle after the round: %s\n", FormatFigures(*f).c_str());
        after_rounds.push_back(*f);
      }
    }
  }
  // Lets the sampler finish its current sleep and end before the voucher check runs.
  finished_ = true;
  co_await WaitUntilNone(live_helpers_, seconds(30));

  co_await CheckVouchers();

  std::printf("== server at the end (clients stopped, server idle)\n");
  co_await WaitForIdle();
  std::optional<ProcessFigures> end = ReadProcessFigures(pid_);
  // Dereferenced without a check: Run returned earlier if the start figures were missing.
  std::printf("  start: %s\n", FormatFigures(*start_figures_).c_str());
  if (end) {
    std::printf("  end:   %s\n", FormatFigures(*end).c_str());
    std::printf("  end minus start: RSS %+.1f MiB, file descriptors %+d, threads %+d\n",
                static_cast<double>(end->rss_kib - start_figures_->rss_kib) / 1024,
                end->fds - start_figures_->fds, end->threads - start_figures_->threads);
  } else {
    std::printf("  end: the server is gone\n");
  }
  std::printf("  highest during the run (read every 5 s): %s\n",
              FormatFigures(max_figures_).c_str());
  PrintTimeline();

  report_.PrintAnswers();
  // Every answer counted by status over the rounds' run time; the idle waits between rounds are
  // not in `ran`.
  std::printf("  requests per second over the run: %.1f\n",
              static_cast<double>(report_.answers()) / Seconds(ran));
  report_.PrintLatencies();
  report_.PrintErrors();
  report_.PrintCounts();
  std::printf("== concurrency seen by the clients\n");
  std::printf("  statistics streams open at once, at most: %d\n", streams_open_max_);
  std::printf("  terminals open at once, at most: %d\n", terminals_open_max_);
  std::printf("  slow connections held at once, at most: %d\n", slow_open_max_);
  if (slow_lifetimes_.count() > 0) {
    std::printf(
        "  lifetime of a slow connection the server ended: p50 %.0f ms, p99 %.0f ms (%zu)\n",
        slow_lifetimes_.PercentileMs(50), slow_lifetimes_.PercentileMs(99),
        slow_lifetimes_.count());
  }
  std::printf("== router session\n");
  std::printf("  time without a router session (as the driver saw it): %.1f s of %.0f s\n",
              Seconds(down_total_), Seconds(ran));
  std::printf(
      "  503 \"not connected to router\" answers (refused before the router was asked): %lld\n",
      static_cast<long long>(not_connected_503_));
  std::printf("  500 answers of requests whose session broke while they waited or ran: %lld\n",
              static_cast<long long>(session_broke_500_));
  if (!timeline_.empty()) {
    double sum = 0;
    // Minimum and maximum start from the first sample, so negative load never needs a sentinel
    // value.
    double low = timeline_.front().load;
    double high = low;
    for (const Sample& t : timeline_) {
      sum += t.load;
      low = std::min(low, t.load);
      high = std::max(high, t.load);
    }
    std::printf("== machine load during the run (1-minute load average, every 5 s)\n");
    std::printf("  min %.2f, mean %.2f, max %.2f\n", low,
                sum / static_cast<double>(timeline_.size()), high);
  }
}

void Soak::PrintTimeline() const {
  std::printf(
      "  timeline (every 30 s: seconds since the start, RSS, descriptors, threads, slow "
      "connections held, load):\n");
  // Every sixth sample of the 5 s sampler, so one line per 30 s.
  for (size_t i = 0; i < timeline_.size(); i += 6) {
    const Sample& t = timeline_[i];
    std::printf("    %4.0f s  %6.1f MiB  %5d fds  %3d threads  %5d slow  load %.2f\n", t.at,
                static_cast<double>(t.figures.rss_kib) / 1024, t.figures.fds, t.figures.threads,
                t.slow_open, t.load);
  }
}

// A simulator with its SSH console on port 22 of a loopback address that has
// that port free, since the terminal always dials port 22.
std::unique_ptr<routersim::Simulator> StartSimulator(const Options& options) {
  std::vector<std::string> candidates;
  if (!options.sim_address.empty()) {
    candidates.push_back(options.sim_address);
  } else {
    // Seeded from the run's seed, so the same seed tries the same 20 addresses in the same order.
    std::mt19937_64 rng(options.seed);
    for (int i = 0; i < 20; ++i) {
      // 127.0.1.x with x from 2 to 250; none of them lie in the default client or slow ranges.
      candidates.push_back("127.0.1." +
                           std::to_string(std::uniform_int_distribution<int>(2, 250)(rng)));
    }
  }
  for (const auto& address : candidates) {
    routersim::Options o;
    o.address = address;
    o.password = std::string(kRouterPassword);
    // 50 users before any load; Run records them as seeded.
    o.seed_users = 50;
    o.random_seed = options.seed;
    o.ssh_port = 22;
    auto sim = std::make_unique<routersim::Simulator>(o);
    // The first candidate whose start succeeds wins; each failure is printed, and the next address
    // is tried.
    if (auto st = sim->Start(); st)
      return sim;
    else
      std::fprintf(stderr, "soak_driver: simulator on %s: %s\n", address.c_str(),
                   st.error().message.c_str());
  }
  return nullptr;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
  soak::Options options;
  // Bad options print the usage and exit with 2, before any process or simulator is started.
  if (!soak::ParseOptions(argc, argv, options)) {
    soak::Usage();
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // Thousands of sockets: the soft descriptor limit up to the hard one.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    // Raises the soft limit to the hard one; a failure is ignored, and the run goes on with the
    // old limit.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  // The simulator runs before the server starts, so its address is ready for the warm-up's connect
  // request.
  auto sim = soak::StartSimulator(options);
  if (!sim) {
    std::fprintf(stderr, "soak_driver: no loopback address with port 22 free for the simulator\n");
    return 1;
  }
  soak::ServerProcess server;
  if (!server.Start(options.command)) {
    std::fprintf(stderr, "soak_driver: cannot start %s\n", options.command.front().c_str());
    return 1;
  }
  // Up to two minutes for the start line, allowing for a slow start such as under emulation.
  const int port = server.WaitForPort(std::chrono::seconds(120));
  if (port == 0) {
    std::fprintf(stderr, "soak_driver: no start line from the server; its output:\n%s\n",
                 server.Log().c_str());
    return 1;
  }

  boost::asio::io_context io;
  const soak::tcp::endpoint endpoint(boost::asio::ip::make_address_v4("127.0.0.1"),
                                     static_cast<uint16_t>(port));
  soak::Soak run(io, options, *sim, endpoint, server.pid());
  bool failed = false;
  // An exception out of Run marks the run failed and is printed. Tasks started by Spawn report
  // their own.
  boost::asio::co_spawn(io, run.Run(), [&failed](const std::exception_ptr& e) {
    if (!e) return;
    failed = true;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& what) {
      std::fprintf(stderr, "soak_driver: the run ended by an error: %s\n", what.what());
    }
  });
  // Returns once every task and pending wait has finished.
  io.run();

  // Checked before Stop, which would otherwise report a server stopped by the driver itself as
  // having ended.
  const bool alive = server.Running();
  const std::string exit = server.Stop();
  std::printf("== the server process\n  %s during the run; %s\n",
              alive ? "running throughout" : "ENDED", exit.c_str());
  std::string log = server.Log();
  // Only the last 4000 characters of the log, prefixed with "..." when cut.
  if (log.size() > 4000) log = "..." + log.substr(log.size() - 4000);
  std::printf("  the end of its log:\n");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) std::printf("    %s\n", line.c_str());
  // A failed run, or a server that ended during it, gives exit status 1.
  return failed || !alive ? 1 : 0;
}
