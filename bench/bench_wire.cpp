// Throughput of the RouterOS wire codec on the shapes the program really sees:
// a large hotspot user listing arriving in transport-sized reads, and the
// sentences written for add commands, alone and in a batch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "routeros/wire.h"

namespace {

using corvane::routeros::AppendWord;
using corvane::routeros::EncodeSentence;
using corvane::routeros::ReplyDecoder;

// Matches the transport's read buffer, so each Feed sees what one read could hand it.
constexpr std::size_t kTransportChunk = 64 * 1024;

// A fixed-seed generator keeps the payload identical from run to run.
class Lcg {
 public:
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }

 private:
  std::uint64_t state_ = 0x5EED;
};

std::string Code(Lcg& rng) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string out(8, ' ');
  for (char& c : out) c = kAlphabet[rng.Next() % kAlphabet.size()];
  return out;
}

std::string Hex(std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return out;
}

// What a router sends for /ip/hotspot/user/print with `users` entries.
std::string HotspotUserListing(std::size_t users) {
  Lcg rng;
  std::string out;
  out.reserve(users * 300);
  for (std::size_t i = 0; i < users; ++i) {
    const std::uint32_t bytes_in = rng.Next() % 500'000'000;
    const std::uint32_t bytes_out = rng.Next() % 50'000'000;
    AppendWord("!re", out);
    AppendWord("=.id=*" + Hex(0x1A2B + static_cast<std::uint32_t>(i)), out);
    AppendWord("=name=" + Code(rng), out);
    AppendWord("=password=" + Code(rng), out);
    AppendWord("=profile=default", out);
    AppendWord("=uptime=" + std::to_string(rng.Next() % 30) + "d" +
                   std::to_string(rng.Next() % 24) + "h" + std::to_string(rng.Next() % 60) + "m" +
                   std::to_string(rng.Next() % 60) + "s",
               out);
    AppendWord("=bytes-in=" + std::to_string(bytes_in), out);
    AppendWord("=bytes-out=" + std::to_string(bytes_out), out);
    AppendWord("=packets-in=" + std::to_string(bytes_in / 900), out);
    AppendWord("=packets-out=" + std::to_string(bytes_out / 700), out);
    AppendWord("=dynamic=false", out);
    AppendWord(i % 17 == 0 ? "=disabled=true" : "=disabled=false", out);
    AppendWord("=comment=exp:2026-12-31 23:59:59|validity:30 days|profile:default", out);
    out.push_back('\0');
  }
  AppendWord("!done", out);
  out.push_back('\0');
  return out;
}

// Feeds `wire` the way the transport does: each read lands after the unconsumed
// tail, the decoder takes whole words, and the rest moves to the front.
std::size_t DecodeInChunks(std::string_view wire, std::size_t chunk, std::vector<char>& buf) {
  ReplyDecoder decoder;
  std::size_t len = 0;
  std::size_t pos = 0;
  while (decoder.state() == ReplyDecoder::State::kNeedMore && pos < wire.size()) {
    const std::size_t n = std::min(chunk, wire.size() - pos);
    if (buf.size() - len < n) buf.resize(len + n);
    std::memcpy(buf.data() + len, wire.data() + pos, n);
    pos += n;
    len += n;
    const std::size_t used = decoder.Feed(std::string_view(buf.data(), len));
    std::memmove(buf.data(), buf.data() + used, len - used);
    len -= used;
  }
  if (decoder.state() != ReplyDecoder::State::kDone) return 0;
  return decoder.reply().re.size();
}

// The figure includes building and freeing the decoded reply, as the program
// pays for it on every listing. At 10,000 users glibc hands the freed heap back
// to the kernel and faults it in again on the next reply, which costs far more
// than the decoding; run with MALLOC_TRIM_THRESHOLD_=4000000000 to see the
// decoder on its own.
void BM_DecodeHotspotUserPrint(benchmark::State& state) {
  const auto users = static_cast<std::size_t>(state.range(0));
  const auto chunk = static_cast<std::size_t>(state.range(1));
  const std::string wire = HotspotUserListing(users);
  std::vector<char> buf(kTransportChunk * 2);
  for (auto _ : state) {
    const std::size_t sentences = DecodeInChunks(wire, chunk, buf);
    if (sentences != users) {
      state.SkipWithError("decoder did not return every user");
      break;
    }
    benchmark::DoNotOptimize(sentences);
  }
  const auto iterations = static_cast<std::int64_t>(state.iterations());
  state.SetBytesProcessed(iterations * static_cast<std::int64_t>(wire.size()));
  state.counters["sentences"] =
      benchmark::Counter(static_cast<double>(iterations) * static_cast<double>(users + 1),
                         benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(wire.size()) + " B reply");
}
BENCHMARK(BM_DecodeHotspotUserPrint)
    ->ArgNames({"users", "chunk"})
    ->Args({10'000, kTransportChunk})
    ->Args({1'000, kTransportChunk})
    // One Ethernet segment's worth per read: many more partial words at chunk edges.
    ->Args({10'000, 1'460})
    ->Unit(benchmark::kMillisecond);

std::vector<std::string> AddCommand(Lcg& rng) {
  return {"/ip/hotspot/user/add", "=name=" + Code(rng), "=password=" + Code(rng),
          "=profile=default", "=comment=exp:2026-12-31 23:59:59|validity:30 days|profile:default"};
}

void BM_EncodeAddCommand(benchmark::State& state) {
  Lcg rng;
  const std::vector<std::string> words = AddCommand(rng);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = EncodeSentence(words);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["sentences"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeAddCommand);

// A voucher batch: `count` add commands encoded back to back into one buffer.
void BM_EncodeAddBatch(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Lcg rng;
  std::vector<std::vector<std::string>> commands;
  commands.reserve(count);
  for (std::size_t i = 0; i < count; ++i) commands.push_back(AddCommand(rng));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string batch;
    for (const auto& words : commands) batch += EncodeSentence(words);
    bytes += batch.size();
    benchmark::DoNotOptimize(batch.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["sentences"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(count),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeAddBatch)->ArgNames({"commands"})->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
