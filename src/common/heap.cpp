#include "common/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane {

void TuneHeap() {
#if defined(__GLIBC__)
  // glibc's defaults are tuned for throughput on large machines: one arena per
  // thread that ever allocates, and a mmap threshold that rises each time a
  // large block is freed, after which such blocks stay in the heap for good.
  // Measured on x86-64 with a listing of 10,000 vouchers, these settings and
  // the trim after large answers take the resident set after the answer from
  // about 30 MiB to 18 MiB, and keep 20 open statistics streams about 6 MiB
  // lower than with the defaults.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TOP_PAD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

void ReleaseFreeHeap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace corvane
