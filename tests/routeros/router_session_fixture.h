// A router session connected to a simulator in this process, with live
// traffic off so that counters stay as written and the command log starts
// empty.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "co_test.h"
#include "routeros/client.h"
#include "routersim/simulator.h"

namespace corvane::routeros {

class RouterSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    routersim::Options o;
    o.live_traffic = false;
    sim_ = std::make_unique<routersim::Simulator>(o);
    ASSERT_TRUE(sim_->Start());
    Status st = Co(client_.Connect("127.0.0.1", sim_->port(), "admin", "secret", false));
    ASSERT_TRUE(st) << st.error().message;
    sim_->ClearCommands();
  }

  template <class T>
  T Co(boost::asio::awaitable<T> aw) {
    return testing::RunCo(io_, std::move(aw));
  }

  // The ".id" of the first entry of `menu` whose `attr` is `value`; "" if none.
  std::string IdOf(std::string_view menu, std::string_view value, std::string_view attr = "name") {
    for (const auto& e : sim_->Table(menu)) {
      if (e.Get(attr) == value) return e.Get(".id");
    }
    return {};
  }

  boost::asio::io_context io_;
  std::unique_ptr<routersim::Simulator> sim_;
  Client client_{io_.get_executor()};
};

}  // namespace corvane::routeros
