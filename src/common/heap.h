// How the process's heap gives memory back to the system. corvane runs on
// small boards beside a router: its resident set should fall back after a
// large answer (a listing of 10,000 vouchers is a few megabytes of records and
// text) instead of keeping the high-water mark for the life of the process.
//
// Giving memory back has a price: the next large answer touches those pages
// afresh, and every first touch is a page fault (measured at 1 to 20 µs each
// on the boards and virtual machines corvane runs on; a listing of 10,000
// vouchers touches about 2,000 pages). So memory is given back once answers
// stop, not after each one: large answers that follow each other closely, as
// when the web UI reloads a listing or generates vouchers and lists them
// again, reuse the pages of the one before.
#pragma once

#include <cstddef>

#include <boost/asio/any_io_executor.hpp>

namespace corvane {

// Answers at least this large are followed by ReleaseFreeHeapWhenIdle().
inline constexpr std::size_t kLargeAnswerBytes = std::size_t{256} * 1024;

// Sets the C library's allocator up for one busy thread and a few helpers:
// one arena, blocks of 256 KiB and more straight from the system (so the big
// vectors and bodies of a large listing go back when freed), and the heap top
// grown and trimmed in steps of 1 MiB rather than 128 KiB. Call once, first
// thing in main.
void TuneHeap();

// Hands the free pages inside the heap back to the system (glibc malloc_trim).
// Costs about a millisecond.
void ReleaseFreeHeap();

// Called after each large answer, on the thread that serves requests. Until
// no large answer has followed for a quarter of a second, large blocks come
// from the heap and freed pages stay in it, so that the next large answer finds
// them mapped; then the settings of TuneHeap return and ReleaseFreeHeap runs.
void ReleaseFreeHeapWhenIdle(const boost::asio::any_io_executor& ex);

}  // namespace corvane
