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
    shared_sandbox = new Sandbox;
    auto started = Server::Start(*shared_sandbox, Suite::ServerOptions());
    ASSERT_TRUE(started) << started.error().message;
    shared_server = started->release();
  }
  static void TearDownTestSuite() {
    delete shared_server;
    delete shared_sandbox;
    shared_server = nullptr;
    shared_sandbox = nullptr;
  }
  void SetUp() override { ASSERT_NE(shared_server, nullptr); }

  static inline Sandbox* shared_sandbox = nullptr;
  static inline Server* shared_server = nullptr;
};

}  // namespace corvane::itest
