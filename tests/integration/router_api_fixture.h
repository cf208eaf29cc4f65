// A fixture for API tests against a router: the simulator in this process
// (live traffic off, so counters stay as written) and the real corvane
// executable with a throwaway HOME.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <tuple>

#include "corvane_process.h"
#include "http_client.h"
#include "routersim/simulator.h"

namespace corvane::itest {

class RouterApiTest : public ::testing::Test {
 protected:
  static constexpr char kRouterPassword[] = "router-pw-7391";

  void SetUp() override { StartAll(); }

  // `tweak` adjusts the simulator before it starts, `run` the executable.
  void StartAll(const RunOptions& run = {},
                const std::function<void(routersim::Options&)>& tweak = {}) {
    routersim::Options o;
    o.live_traffic = false;
    o.password = kRouterPassword;
    if (tweak) tweak(o);
    serial_number_ = o.serial_number;
    sim_ = std::make_unique<routersim::Simulator>(o);
    ASSERT_TRUE(sim_->Start());
    auto server = Server::Start(sandbox_, run);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
  }

  Response Call(const std::string& method, const std::string& target, std::string body = {}) {
    return CallAs({}, method, target, std::move(body));
  }
  // Call with the headers of a signed-in operator (SignIn).
  Response CallAs(const Headers& who, const std::string& method, const std::string& target,
                  std::string body = {}) {
    auto r = Exchange(server_->port(), Request(method, target, who, std::move(body)));
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Response{};
  }

  // Two operators for tests of who may do what, added before the server
  // starts: an admin and a seller, signed in with SignIn(kAdmin...) and
  // SignIn(kSeller...).
  static constexpr char kAdminName[] = "root";
  static constexpr char kAdminPassword[] = "admin-pass-4411";
  static constexpr char kSellerName[] = "sam";
  static constexpr char kSellerPassword[] = "sam-pass-2290";
  void AddAdminAndSeller() {
    for (const auto& [name, role, password] :
         {std::tuple{kAdminName, "admin", kAdminPassword},
          std::tuple{kSellerName, "seller", kSellerPassword}}) {
      RunOptions add;
      add.args = {"-action", "add-operator", "-name", name, "-role", role};
      add.stdin_text = std::string(password) + "\n";
      auto p = RunToExit(sandbox_, add);
      ASSERT_TRUE(p) << p.error().message;
      ASSERT_EQ(p->Wait(std::chrono::seconds(1)), 0) << p->Stderr();
    }
  }
  // Signs in; the headers that carry the session cookie.
  Headers SignIn(const std::string& name, const std::string& password) {
    const Response r = Call("POST", "/api/session",
                            R"({"name":")" + name + R"(","password":")" + password + R"("})");
    EXPECT_EQ(r.status, 200) << r.body;
    const auto cookie = r.Header("Set-Cookie");
    return Headers{{"Cookie", cookie ? cookie->substr(0, cookie->find(';')) : ""}};
  }

  std::string ConnectBody(const std::string& password = kRouterPassword) const {
    return R"({"host":"127.0.0.1","port":)" + std::to_string(sim_->port()) +
           R"(,"username":"admin","password":")" + password + R"("})";
  }

  // Waits until the work every connect starts in the background has ended:
  // installing the expiry cleanup, whose last command adds the scheduler entry
  // (the simulator logs a command together with its effect), then reading
  // the router's clock, the last command of all. Which router it is the
  // connect itself read before answering.
  void WaitForExpiryInstall() {
    const std::string last = "/system/clock/print";
    const auto done = [this, &last] {
      for (const routersim::Command& c : sim_->Commands()) {
        if (!c.empty() && c.front() == last) return true;
      }
      return false;
    };
    for (int i = 0; i < 200 && (sim_->Table("/system/scheduler").empty() || !done()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_FALSE(sim_->Table("/system/scheduler").empty());
    ASSERT_TRUE(done());
  }

  // Connects, lets the background install run to its end and forgets the
  // commands it sent, so the command log holds only what a test sends.
  void ConnectRouter() {
    Response r = Call("POST", "/api/auth/connect", ConnectBody());
    ASSERT_EQ(r.status, 200) << r.body;
    WaitForExpiryInstall();
    sim_->ClearCommands();
  }

  // Saves the simulator as a router profile, a site, and answers its id.
  int SaveRouter(const Headers& admin, const std::string& name = "Sim") {
    const Response r = CallAs(
        admin, "POST", "/api/router-profiles",
        R"({"name":")" + name + R"(","host":"127.0.0.1","port":)" + std::to_string(sim_->port()) +
            R"(,"username":"admin","password":")" + kRouterPassword + R"("})");
    EXPECT_EQ(r.status, 201) << r.body;
    const std::size_t at = r.body.find(R"("id":)");
    return at == std::string::npos ? 0 : std::stoi(r.body.substr(at + 5));
  }
  // Makes saved site `id` the current site of `who` (each caller has its own).
  void ConnectAs(const Headers& who, int id) {
    const Response r =
        CallAs(who, "POST", "/api/auth/connect", R"({"profile_id":)" + std::to_string(id) + "}");
    ASSERT_EQ(r.status, 200) << r.body;
  }

  struct Probe {
    const char* method;
    const char* target;
    const char* body;
  };

  // Every probe answers 503 "not connected to router", before any session
  // exists and again after a disconnect, without a command reaching the router.
  void ExpectRefusedWithoutRouter(std::span<const Probe> probes) {
    for (const bool after_disconnect : {false, true}) {
      if (after_disconnect) {
        ConnectRouter();
        ASSERT_EQ(Call("POST", "/api/auth/disconnect").status, 204);
        sim_->ClearCommands();
      }
      for (const auto& p : probes) {
        Response r = Call(p.method, p.target, p.body);
        EXPECT_EQ(r.status, 503) << p.method << " " << p.target << " " << p.body;
        EXPECT_EQ(r.body, R"({"message":"not connected to router"})")
            << p.method << " " << p.target;
      }
      EXPECT_TRUE(sim_->Commands().empty());
    }
  }

  Sandbox sandbox_;
  std::string serial_number_;
  std::unique_ptr<routersim::Simulator> sim_;
  std::unique_ptr<Server> server_;
};

}  // namespace corvane::itest
