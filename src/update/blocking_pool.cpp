/*
 * Hands out one process-wide pool of two threads, built on first call.
 */
#include "update/blocking_pool.h"

namespace corvane::update {

boost::asio::thread_pool& BlockingPool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

}  // namespace corvane::update
