/*
 * Returns one two-thread pool, built on first call and shared afterwards.
 */
#include "common/blocking_pool.h"

namespace corvane {

boost::asio::thread_pool& BlockingPool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

}  // namespace corvane
