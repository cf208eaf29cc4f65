// What the voucher commands cost on corvane's side of the wire.
//
// Each figure comes in a pair: the voucher operation, and the bare router
// commands that it sends, issued through Run on the same connection. The
// difference is corvane's own work (parsing comments, building records,
// generating codes). The simulator runs in this process on its own thread,
// with live traffic off so that the tables do not change under the timer.
//
// Allocations are counted by the replaced global operator new below, but only
// on the thread that runs the client's io_context: the simulator's allocations
// on its own thread are the router's, not corvane's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "models/voucher.h"
#include "routeros/client.h"
#include "routeros/co_test.h"
#include "routeros/vouchers.h"
#include "routersim/simulator.h"
#include "vouchers/voucher_options.h"
#include "vouchers/voucher_rules.h"

namespace {

// Allocation counters of the current thread; counting is off until a
// benchmark turns it on around the calls it measures.
struct AllocationCounts {
  bool enabled = false;
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;
};
thread_local AllocationCounts t_counts;

void* CountedAlloc(std::size_t size, std::size_t alignment) {
  if (t_counts.enabled) {
    ++t_counts.allocations;
    t_counts.bytes += size;
  }
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, alignment, size) != 0) {
    p = nullptr;
  }
  return p;
}

// Out of line so that the compiler never sees free() meet an inlined new.
[[gnu::noinline]] void CountedFree(void* p) noexcept {
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = CountedAlloc(size, alignof(std::max_align_t))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = CountedAlloc(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAlloc(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return CountedAlloc(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}
void operator delete(void* p) noexcept {
  CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
  CountedFree(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  CountedFree(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  CountedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  CountedFree(p);
}
void operator delete[](void* p) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  CountedFree(p);
}

namespace {

namespace asio = boost::asio;
using corvane::routeros::Client;
using corvane::routeros::RunResult;

constexpr int kGenerateCount = 500;
constexpr std::int64_t kGenerateDays = 1;
constexpr const char* kProfile = "default";
// The table that generation runs against: generating first reads every user.
constexpr int kGenerateTableUsers = 1000;

using corvane::testing::RunCo;

// Counts the allocations of one scope on this thread.
class CountScope {
 public:
  CountScope() { t_counts.enabled = true; }
  ~CountScope() { t_counts.enabled = false; }
  CountScope(const CountScope&) = delete;
  CountScope& operator=(const CountScope&) = delete;
};

// A seeded simulator and a client connected to it. The io_context is declared
// first so that it outlives the client's socket.
struct Rig {
  asio::io_context io;
  std::unique_ptr<routersim::Simulator> sim;
  std::unique_ptr<Client> client;
  std::set<std::string> seeded_ids;  // hotspot users present before any benchmark
};

std::map<int, std::unique_ptr<Rig>>& Rigs() {
  static std::map<int, std::unique_ptr<Rig>> all;
  return all;
}

// One rig per table size, made on first use and kept until main returns, so
// the benchmark's repeated runs do not pay for seeding again. Null on failure,
// with the reason already reported to the benchmark state.
Rig* RigFor(int users, benchmark::State& state) {
  auto& all = Rigs();
  if (auto it = all.find(users); it != all.end()) return it->second.get();

  auto rig = std::make_unique<Rig>();
  routersim::Options options;
  options.seed_users = users;
  options.live_traffic = false;
  rig->sim = std::make_unique<routersim::Simulator>(options);
  if (corvane::Status st = rig->sim->Start(); !st) {
    state.SkipWithError(("simulator: " + st.error().message).c_str());
    return nullptr;
  }
  rig->client = std::make_unique<Client>(rig->io.get_executor());
  const std::string host = "127.0.0.1";
  corvane::Status st = RunCo(rig->io, rig->client->Connect(host, rig->sim->port(), options.username,
                                                           options.password, false));
  if (!st) {
    state.SkipWithError(("connect: " + st.error().message).c_str());
    return nullptr;
  }
  for (const routersim::Entry& e : rig->sim->Table("/ip/hotspot/user")) {
    rig->seeded_ids.insert(e.Get(".id"));
  }
  Rig* out = rig.get();
  all.emplace(users, std::move(rig));
  return out;
}

// Takes the table back to what was seeded and empties the command log, so
// that neither grows from one iteration to the next.
void RestoreTable(Rig& rig) {
  for (const routersim::Entry& e : rig.sim->Table("/ip/hotspot/user")) {
    const std::string id = e.Get(".id");
    if (!rig.seeded_ids.contains(id)) rig.sim->Remove("/ip/hotspot/user", id);
  }
  rig.sim->ClearCommands();
}

void SetAllocationCounters(benchmark::State& state, const AllocationCounts& totals,
                           std::size_t vouchers) {
  const double per_call = static_cast<double>(state.iterations());
  const double per_voucher = per_call * static_cast<double>(vouchers == 0 ? 1 : vouchers);
  state.counters["vouchers"] = static_cast<double>(vouchers);
  state.counters["bytes_per_voucher"] = static_cast<double>(totals.bytes) / per_voucher;
  state.counters["allocs_per_voucher"] = static_cast<double>(totals.allocations) / per_voucher;
  state.counters["bytes_per_call"] = static_cast<double>(totals.bytes) / per_call;
}

// routeros::ListVouchers: both prints, then one record per voucher.
void BM_ListVouchers(benchmark::State& state) {
  Rig* rig = RigFor(static_cast<int>(state.range(0)), state);
  if (rig == nullptr) return;
  const AllocationCounts before = t_counts;
  std::size_t vouchers = 0;
  for (auto _ : state) {
    corvane::Result<std::vector<corvane::models::Voucher>> listed;
    {
      CountScope counting;
      listed = RunCo(rig->io, corvane::routeros::ListVouchers(*rig->client, nullptr));
    }
    if (!listed) {
      state.SkipWithError(("list: " + listed.error().message).c_str());
      return;
    }
    vouchers = listed->size();
    benchmark::DoNotOptimize(listed->data());
  }
  AllocationCounts totals;
  totals.bytes = t_counts.bytes - before.bytes;
  totals.allocations = t_counts.allocations - before.allocations;
  SetAllocationCounters(state, totals, vouchers);
  rig->sim->ClearCommands();
}
BENCHMARK(BM_ListVouchers)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same two prints through Run alone: the router round trips and the reply
// decoding that any client pays.
asio::awaitable<std::size_t> PrintBoth(Client& client) {
  std::vector<std::string> users_cmd{"/ip/hotspot/user/print"};
  RunResult users = co_await client.Run(std::move(users_cmd));
  std::vector<std::string> active_cmd{"/ip/hotspot/active/print"};
  RunResult active = co_await client.Run(std::move(active_cmd));
  if (users.error || active.error) co_return 0;
  co_return users.reply.re.size();
}

void BM_ListBaselineRun(benchmark::State& state) {
  Rig* rig = RigFor(static_cast<int>(state.range(0)), state);
  if (rig == nullptr) return;
  const AllocationCounts before = t_counts;
  std::size_t rows = 0;
  for (auto _ : state) {
    {
      CountScope counting;
      rows = RunCo(rig->io, PrintBoth(*rig->client));
    }
    if (rows == 0) {
      state.SkipWithError("print failed");
      return;
    }
  }
  AllocationCounts totals;
  totals.bytes = t_counts.bytes - before.bytes;
  totals.allocations = t_counts.allocations - before.allocations;
  // Per listed user row, to set beside the list's per-voucher figures.
  SetAllocationCounters(state, totals, rows);
  rig->sim->ClearCommands();
}
BENCHMARK(BM_ListBaselineRun)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// routeros::GenerateVouchers of 500 against a table of 1,000 users; the new
// users are removed between iterations, outside the timer.
void BM_GenerateVouchers(benchmark::State& state) {
  Rig* rig = RigFor(kGenerateTableUsers, state);
  if (rig == nullptr) return;
  RestoreTable(*rig);
  for (auto _ : state) {
    corvane::routeros::GenerateResult made =
        RunCo(rig->io, corvane::routeros::GenerateVouchers(*rig->client, kProfile, kGenerateCount,
                                                           kGenerateDays, "days", nullptr));
    if (made.error || made.vouchers.size() != kGenerateCount) {
      state.SkipWithError(
          ("generate: " + (made.error ? made.error->message : std::string("short batch"))).c_str());
      return;
    }
    state.PauseTiming();
    RestoreTable(*rig);
    state.ResumeTiming();
  }
  state.counters["vouchers"] = kGenerateCount;
  state.SetItemsProcessed(state.iterations() * kGenerateCount);
}
BENCHMARK(BM_GenerateVouchers)->Unit(benchmark::kMillisecond)->UseRealTime();

// 500 bare "/ip/hotspot/user/add" commands of the same shape (unique name,
// password, profile, an expiry comment of the same length): the router round
// trips that generation cannot avoid.
asio::awaitable<bool> AddUsers(Client& client, std::uint64_t first) {
  for (int i = 0; i < kGenerateCount; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "B%07llu",
                  static_cast<unsigned long long>(first) + static_cast<unsigned long long>(i));
    const std::string name = code;
    std::vector<std::string> add{
        "/ip/hotspot/user/add", "=name=" + name, "=password=" + name,
        std::string("=profile=") + kProfile,
        "=comment=exp:2030-01-01 00:00:00|validity:1 day|profile:" + std::string(kProfile)};
    RunResult r = co_await client.Run(std::move(add));
    if (r.error) co_return false;
  }
  co_return true;
}

void BM_GenerateBaselineRun(benchmark::State& state) {
  Rig* rig = RigFor(kGenerateTableUsers, state);
  if (rig == nullptr) return;
  RestoreTable(*rig);
  std::uint64_t next = 0;
  for (auto _ : state) {
    const bool ok = RunCo(rig->io, AddUsers(*rig->client, next));
    next += kGenerateCount;
    if (!ok) {
      state.SkipWithError("add failed");
      return;
    }
    state.PauseTiming();
    RestoreTable(*rig);
    state.ResumeTiming();
  }
  state.counters["vouchers"] = kGenerateCount;
  state.SetItemsProcessed(state.iterations() * kGenerateCount);
}
BENCHMARK(BM_GenerateBaselineRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// 500 codes from a batch's source, without a router: the default alphabet,
// whose 32 characters take one random byte each, against digits and upper
// case, whose sizes do not divide a byte and so drop some of the bytes drawn.
void BM_VoucherCodes(benchmark::State& state) {
  static constexpr std::pair<const char*, std::string_view> kAlphabets[] = {
      {"default", corvane::vouchers::kVoucherAlphabet},
      {"digits", corvane::vouchers::kDigitsAlphabet},
      {"upper", corvane::vouchers::kUpperAlphabet}};
  const auto& [name, alphabet] = kAlphabets[state.range(0)];
  state.SetLabel(name);
  for (auto _ : state) {
    corvane::vouchers::CodeSource source(alphabet, corvane::vouchers::kVoucherCodeLength);
    for (int i = 0; i < kGenerateCount; ++i) benchmark::DoNotOptimize(source.Next());
  }
  state.counters["codes"] = kGenerateCount;
  state.SetItemsProcessed(state.iterations() * kGenerateCount);
}
BENCHMARK(BM_VoucherCodes)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Clients close before their simulators stop, on this thread.
  Rigs().clear();
  return 0;
}
