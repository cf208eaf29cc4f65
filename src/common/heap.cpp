#include "common/heap.h"

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/steady_timer.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane {

namespace {

constexpr int kMmapThreshold = 256 * 1024;
constexpr int kTrimThreshold = 1024 * 1024;
// While large answers follow each other: blocks up to this size come from the
// heap, and the heap top is not trimmed below it when blocks are freed. 32 MiB
// is the largest mmap threshold glibc accepts on 64-bit systems; on 32-bit ones
// it refuses anything above 512 KiB and keeps the threshold it has, so there
// only the trimming waits.
constexpr int kHoldBytes = 32 * 1024 * 1024;
constexpr auto kIdleDelay = std::chrono::milliseconds(250);

// Both used on the serving thread only.
bool holding = false;
std::uint64_t last_large_answer = 0;

}  // namespace

void TuneHeap() {
#if defined(__GLIBC__)
  // glibc's defaults are tuned for throughput on large machines: one arena per
  // thread that ever allocates, and a mmap threshold that rises each time a
  // large block is freed, after which such blocks stay in the heap for good.
  // Measured on x86-64 with a listing of 10,000 vouchers, these settings and
  // the release after large answers take the resident set after the answer from
  // about 30 MiB to 18 MiB, and keep 20 open statistics streams about 6 MiB
  // lower than with the defaults.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TOP_PAD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

void ReleaseFreeHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void ReleaseFreeHeapWhenIdle(const boost::asio::any_io_executor& ex) {
#if defined(__GLIBC__)
  if (!holding) {
    mallopt(M_MMAP_THRESHOLD, kHoldBytes);
    mallopt(M_TRIM_THRESHOLD, kHoldBytes);
    holding = true;
  }
  const std::uint64_t mine = ++last_large_answer;
  auto timer = std::make_shared<boost::asio::steady_timer>(ex, kIdleDelay);
  timer->async_wait([timer, mine](const boost::system::error_code& ec) {
    // A later large answer has armed its own timer; that one decides.
    if (ec || mine != last_large_answer) return;
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    holding = false;
    ReleaseFreeHeap();
  });
#else
  (void)ex;
#endif
}

}  // namespace corvane
