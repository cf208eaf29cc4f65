// Pipelined batches against the simulator over loopback: replies matched by
// tag whatever order the router answers in, the lock taken one window at a
// time, a trap and a dropped connection in the middle of a batch.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "co_test.h"
#include "routeros/client.h"
#include "routersim/self_signed.h"
#include "routersim/simulator.h"

namespace corvane::routeros {
namespace {

namespace asio = boost::asio;
using routersim::Command;
using testing::RunCo;
using Commands = std::vector<std::vector<std::string>>;

Commands PoolAdds(int n) {
  Commands out;
  for (int i = 0; i < n; ++i) {
    out.push_back({"/ip/pool/add", "=name=pool-" + std::to_string(i),
                   "=ranges=10.0.0." + std::to_string(i + 1)});
  }
  return out;
}

Commands PoolPrints(int n) {
  Commands out;
  for (int i = 0; i < n; ++i) out.push_back({"/ip/pool/print", "?name=pool-" + std::to_string(i)});
  return out;
}

// A logged command without its ".tag=" word, and the tag; the tag is the
// command's last word.
std::pair<Command, std::string> Untagged(Command c) {
  if (c.empty() || !c.back().starts_with(".tag=")) return {c, ""};
  std::string tag = c.back().substr(5);
  c.pop_back();
  return {c, tag};
}

class BatchTest : public ::testing::Test {
 protected:
  void Start(std::size_t window, bool tls = false) {
    routersim::Options o;
    o.live_traffic = false;
    o.tls_self_signed = tls;
    sim_ = std::make_unique<routersim::Simulator>(o);
    ASSERT_TRUE(sim_->Start());
    TransportOptions options;
    options.batch_window = window;
    client_ = Client::New(io_.get_executor(), options);
    const std::string pin = tls ? routersim::PemFingerprint(sim_->CertificatePem()) : "";
    Status st = RunCo(
        io_, client_->Connect("127.0.0.1", sim_->port(), "admin", "secret", tls, pin, nullptr));
    ASSERT_TRUE(st) << st.error().message;
    sim_->Clear("/ip/pool");
    sim_->ClearCommands();
  }

  std::vector<RunResult> Batch(Commands commands) {
    return RunCo(io_, client_->RunBatch(std::move(commands)));
  }

  // The id of each pool by name, from the router's own table.
  std::string PoolId(const std::string& name) const {
    for (const auto& e : sim_->Table("/ip/pool")) {
      if (e.Get("name") == name) return e.Get(".id");
    }
    return "";
  }

  asio::io_context io_;
  std::unique_ptr<routersim::Simulator> sim_;
  std::shared_ptr<Client> client_;
};

TEST_F(BatchTest, RepliesFollowTheirTagsWhateverOrderTheRouterAnswersIn) {
  struct Case {
    const char* what;
    std::size_t window;
    bool out_of_order;
    bool tls;
  };
  const Case cases[] = {
      {"one window, in order", kBatchWindow, false, false},
      {"one window, out of order", kBatchWindow, true, false},
      {"windows of 3, out of order", 3, true, false},
      {"one at a time", 1, false, false},
      {"windows of 4 over TLS, out of order", 4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.window, c.tls);
    sim_->SetOutOfOrder(c.out_of_order);
    constexpr int kCount = 10;
    const Commands adds = PoolAdds(kCount);
    const std::vector<RunResult> added = Batch(adds);
    ASSERT_EQ(added.size(), std::size_t{kCount});
    for (int i = 0; i < kCount; ++i) {
      const std::string name = "pool-" + std::to_string(i);
      ASSERT_TRUE(added[i].ok()) << added[i].error->message;
      EXPECT_EQ(added[i].reply.done.Get("ret"), PoolId(name)) << name;
    }
    const std::vector<RunResult> printed = Batch(PoolPrints(kCount));
    ASSERT_EQ(printed.size(), std::size_t{kCount});
    for (int i = 0; i < kCount; ++i) {
      ASSERT_EQ(printed[i].reply.re.size(), 1u);
      EXPECT_EQ(printed[i].reply.re[0].Get("name"), "pool-" + std::to_string(i));
      EXPECT_EQ(printed[i].reply.re[0].Get("ranges"), "10.0.0." + std::to_string(i + 1));
    }

    // Word for word as sent, each with one tag of its own after its words.
    const std::vector<Command> log = sim_->Commands();
    ASSERT_EQ(log.size(), std::size_t{2 * kCount});
    std::set<std::string> tags;
    for (int i = 0; i < kCount; ++i) {
      const auto [add, add_tag] = Untagged(log[i]);
      EXPECT_EQ(add, adds[i]);
      const auto [print, print_tag] = Untagged(log[kCount + i]);
      EXPECT_EQ(print, PoolPrints(kCount)[i]);
      tags.insert(add_tag);
      tags.insert(print_tag);
    }
    EXPECT_EQ(tags.size(), std::size_t{2 * kCount});
    EXPECT_FALSE(tags.contains(""));
    EXPECT_TRUE(RunCo(io_, client_->IsConnected()));
  }
}

// The lock is held one window at a time: a command queued while a window is
// in flight goes next, not after the whole batch.
TEST_F(BatchTest, AnotherCallersCommandWaitsOneWindow) {
  Start(4);
  sim_->SetRoundTrip(std::chrono::milliseconds(20));
  std::vector<RunResult> batch;
  RunResult other;
  int done = 0;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        batch = co_await client_->RunBatch(PoolAdds(12));
        ++done;
      },
      asio::detached);
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        std::vector<std::string> words{"/system/identity/print"};
        other = co_await client_->Run(std::move(words));
        ++done;
      },
      asio::detached);
  io_.restart();
  while (done < 2 && io_.run_one() > 0) {
  }
  ASSERT_EQ(done, 2);
  ASSERT_EQ(batch.size(), 12u);
  for (const RunResult& r : batch) EXPECT_TRUE(r.ok());
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.reply.re.size(), 1u);
  const std::vector<Command> log = sim_->Commands();
  ASSERT_EQ(log.size(), 13u);
  EXPECT_EQ(log[4], (Command{"/system/identity/print"}));
}

// A trap stops the batch: nothing more is sent, and every command already in
// flight is answered with its own reply.
TEST_F(BatchTest, ATrapInTheMiddleSendsNothingMoreAndAnswersWhatWasInFlight) {
  for (bool out_of_order : {false, true}) {
    SCOPED_TRACE(out_of_order ? "out of order" : "in order");
    Start(4);
    sim_->SetOutOfOrder(out_of_order);
    sim_->TrapOnCommand(6, "already have such name");  // the second of the second window
    const std::vector<RunResult> results = Batch(PoolAdds(10));
    ASSERT_EQ(results.size(), 8u);
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(i);
      if (i == 5) {
        ASSERT_TRUE(results[i].error);
        EXPECT_EQ(results[i].error->message, "from RouterOS device: already have such name");
        EXPECT_EQ(results[i].error->kind, ErrorKind::kRouterTrap);
        continue;
      }
      ASSERT_TRUE(results[i].ok()) << results[i].error->message;
      EXPECT_EQ(results[i].reply.done.Get("ret"), PoolId("pool-" + std::to_string(i)));
    }
    EXPECT_EQ(sim_->Commands().size(), 8u);
    EXPECT_EQ(sim_->Table("/ip/pool").size(), 7u);
    EXPECT_TRUE(RunCo(io_, client_->IsConnected()));
  }
}

// A connection lost in the middle fails every command still waiting with the
// connection's error, keeps the replies that arrived before it with their own
// commands, and marks the session dropped once: later batches and commands
// find it not connected and send nothing.
TEST_F(BatchTest, ADropInTheMiddleFailsTheRestAndEndsTheSessionOnce) {
  struct Case {
    const char* what;
    std::size_t window;
    bool out_of_order;
    routersim::Drop how;
    std::size_t results;
    const char* message;
  };
  const Case cases[] = {
      {"one window, closed", kBatchWindow, false, routersim::Drop::kClose, 6, "EOF"},
      {"one window out of order, closed", kBatchWindow, true, routersim::Drop::kClose, 6, "EOF"},
      {"second window, closed", 2, false, routersim::Drop::kClose, 4, "EOF"},
      // A reset may overtake the replies sent just before it, which are then
      // never read: those commands fail with the connection's error too.
      {"one window, reset", kBatchWindow, true, routersim::Drop::kReset, 6,
       "connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.window);
    sim_->SetOutOfOrder(c.out_of_order);
    sim_->DropOnCommand(3, c.how);
    const std::vector<RunResult> results = Batch(PoolPrints(6));
    ASSERT_EQ(results.size(), c.results);
    for (std::size_t i = 0; i < results.size(); ++i) {
      SCOPED_TRACE(i);
      const bool lost = c.how == routersim::Drop::kReset && results[i].error;
      if (i < 2 && !lost) {
        ASSERT_TRUE(results[i].ok()) << results[i].error->message;
        EXPECT_TRUE(results[i].reply.re.empty());  // no pools: nothing of another reply
        continue;
      }
      ASSERT_TRUE(results[i].error);
      EXPECT_TRUE(IsConnDropped(results[i].error)) << results[i].error->message;
      EXPECT_TRUE(results[i].error->message.ends_with(c.message)) << results[i].error->message;
    }
    EXPECT_FALSE(RunCo(io_, client_->IsConnected()));
    EXPECT_EQ(sim_->Commands().size(), 3u);

    sim_->ClearCommands();
    const std::vector<RunResult> after = Batch(PoolPrints(3));
    ASSERT_EQ(after.size(), 1u);
    ASSERT_TRUE(after[0].error);
    EXPECT_EQ(after[0].error->message, "not connected");
    std::vector<std::string> print{"/ip/pool/print"};
    RunResult single = RunCo(io_, client_->Run(std::move(print)));
    ASSERT_TRUE(single.error);
    EXPECT_EQ(single.error->message, "not connected");
    EXPECT_TRUE(sim_->Commands().empty()) << "the router heard from a dropped session";
  }
}

TEST_F(BatchTest, AnEmptyBatchSendsNothingAndANewSessionRunsNone) {
  Start(kBatchWindow);
  EXPECT_TRUE(Batch({}).empty());
  EXPECT_TRUE(sim_->Commands().empty());

  Client fresh(io_.get_executor());
  const std::vector<RunResult> none = RunCo(io_, fresh.RunBatch(PoolPrints(2)));
  ASSERT_EQ(none.size(), 1u);
  ASSERT_TRUE(none[0].error);
  EXPECT_EQ(none[0].error->message, "not connected");
}

}  // namespace
}  // namespace corvane::routeros
