// One corvane process shared by every case of a suite whose cases only read,
// so the suite pays for one start instead of one per case.
#pragma once

#include <gtest/gtest.h>

#include "corvane_process.h"

namespace corvane::itest {

// `Suite` derives from SharedServerTest<Suite>; it may declare its own public
// `static RunOptions ServerOptions()` to start the server differently.
template <class Suite>
class SharedServerTest : public ::testing::Test {
 protected:
  static RunOptions ServerOptions() { return {}; }

  static void SetUpTestSuite() {
    sandbox_ = new Sandbox;
    auto started = Server::Start(*sandbox_, Suite::ServerOptions());
    ASSERT_TRUE(started) << started.error().message;
    server_ = started->release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete sandbox_;
    server_ = nullptr;
    sandbox_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  static inline Sandbox* sandbox_ = nullptr;
  static inline Server* server_ = nullptr;
};

}  // namespace corvane::itest
