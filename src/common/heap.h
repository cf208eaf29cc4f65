// How the process's heap gives memory back to the system. corvane runs on
// small boards beside a router: its resident set should fall back after a
// large answer (a listing of 10,000 vouchers is a few megabytes of records and
// text) instead of keeping the high-water mark for the life of the process.
#pragma once

#include <cstddef>

namespace corvane {

// Answers at least this large are followed by ReleaseFreeHeap().
inline constexpr std::size_t kLargeAnswerBytes = 256 * 1024;

// Sets the C library's allocator up for one busy thread and a few helpers:
// one arena, blocks of 256 KiB and more straight from the system (so the big
// vectors and bodies of a large listing go back when freed), and the heap top
// grown and trimmed in steps of 1 MiB rather than 128 KiB. Call once, first
// thing in main.
void TuneHeap();

// Hands the free pages inside the heap back to the system (glibc malloc_trim).
// Costs about a millisecond; called after large answers only.
void ReleaseFreeHeap();

}  // namespace corvane
