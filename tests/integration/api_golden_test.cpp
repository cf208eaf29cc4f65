// Every API route of the real corvane executable, driven by a fixed script of
// requests against the simulator router and held against a checked-in record
// of the answers, golden/api_answers.txt beside this file. Each exchange is one
// block there: the request, the status, every response header except Date (in
// name order), the body, and the command words the router received meanwhile.
// A change in any answer fails the test with a diff of the first differing
// blocks.
//
// After a change that is meant to alter answers, rewrite the record with
//
//   CORVANE_UPDATE_GOLDEN=1 ctest --preset dev -R ApiGolden
//
// and review its diff before committing it.
//
// What differs from run to run is written as a placeholder, each replacement
// exact (the record's header lists them): the voucher codes the router was
// given by a generate request, instants near the request as their distance from
// it, the ports of the servers, the build's version and platform, the version
// of Boost.Beast, and the accept key of a WebSocket handshake (which the client
// checks instead).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/beast/version.hpp>

#include "corvane_process.h"
#include "http_client.h"
#include "router_api_fixture.h"
#include "routersim/simulator.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "update/manifest.h"
#include "update/origin.h"
#include "update/version.h"
#include "ws_client.h"

namespace corvane::itest {
namespace {

using SystemClock = std::chrono::system_clock;
using routersim::Command;
using namespace std::chrono_literals;

constexpr char kUpdateVariable[] = "CORVANE_UPDATE_GOLDEN";

// The servers' time zone: three hours east of UTC all year (POSIX writes the
// sign the other way round), so that local-time texts can be read back here.
constexpr char kZone[] = "EAT-3";
constexpr std::int64_t kZoneOffsetSeconds = 3 * 3600;
// Instants nearer than this to a request are written as their distance from it;
// the fixed dates the script plants lie further away and stay as they are.
constexpr std::int64_t kNearSeconds = 400LL * 86400;

constexpr char kSetupBody[] =
    R"({"interface":"ether1","local_address":"10.5.50.1/24","masquerade":true,)"
    R"("address_pool":"10.5.50.10-10.5.50.100","dns_servers":"9.9.9.9","dns_name":"login.net"})";

// ---------------------------------------------------------------------------
// Text of a block

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

std::string HexEscape(unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {'\\', 'x', kDigits[c >> 4], kDigits[c & 0xf]};
}

// One line of a body: control characters as \xNN, everything else (UTF-8
// included) as it is.
std::string Visible(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    out += IsControl(c) ? HexEscape(c) : std::string(1, ch);
  }
  return out;
}

// A text as indented lines behind "|"; line feeds end lines, and a text that
// does not end with one says so.
std::string Lines(std::string_view label, std::string_view text, std::string_view indent) {
  std::string out(indent);
  out.append(label);
  if (text.empty()) return out + ": (empty)\n";
  out += ":\n";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out.append(indent).append("  |").append(Visible(text.substr(0, end))).append("\n");
    if (end == std::string_view::npos) {
      out.append(indent).append("  (no line feed at the end)\n");
      break;
    }
    text.remove_prefix(end + 1);
  }
  return out;
}

// A command word as it is, or quoted with C escapes when it holds a blank, a
// quote, a backslash or a control character.
std::string Word(std::string_view word) {
  const bool plain = !word.empty() && std::none_of(word.begin(), word.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return ch == ' ' || ch == '"' || ch == '\\' || IsControl(c);
  });
  if (plain) return std::string(word);
  std::string out = "\"";
  for (const char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (IsControl(c)) {
      out += HexEscape(c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string CommandLines(const std::vector<Command>& commands) {
  if (commands.empty()) return "router: (nothing)\n";
  std::string out = "router:\n";
  for (const Command& command : commands) {
    out += " ";
    for (const std::string& word : command) out += " " + Word(word);
    out += "\n";
  }
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A header value shown as a fixed text: `name`'s value, when it is `when` (or
// whatever it is, for an empty `when`), is shown as `shown`.
struct HeaderText {
  std::string name;
  std::string when;
  std::string shown;
};

// Response headers in name order (the order on the wire carries no meaning),
// Date left out.
std::string HeaderLines(const Headers& headers, const std::vector<HeaderText>& texts = {}) {
  Headers sorted;
  for (const auto& [name, value] : headers) {
    if (Lower(name) == "date") continue;
    std::string shown = value;
    for (const HeaderText& t : texts) {
      if (Lower(name) == Lower(t.name) && (t.when.empty() || value == t.when)) shown = t.shown;
    }
    sorted.emplace_back(name, shown);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return Lower(a.first) < Lower(b.first); });
  std::string out;
  for (const auto& [name, value] : sorted) out += "  " + name + ": " + Visible(value) + "\n";
  return out;
}

std::string RequestHeaderLines(const Headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers) out += "  " + name + ": " + Visible(value) + "\n";
  return out;
}

// ---------------------------------------------------------------------------
// Normalisation

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "+3d", "-1h30m", "+0m": a distance in whole minutes.
std::string Distance(double seconds) {
  const long long minutes = std::llround(seconds / 60.0);
  long long left = minutes < 0 ? -minutes : minutes;
  std::string out = minutes < 0 ? "-" : "+";
  const long long days = left / 1440;
  left %= 1440;
  const long long hours = left / 60;
  left %= 60;
  if (days > 0) out += std::to_string(days) + "d";
  if (hours > 0) out += std::to_string(hours) + "h";
  if (left > 0 || (days == 0 && hours == 0)) out += std::to_string(left) + "m";
  return out;
}

// Seconds since the epoch of a UTC calendar date and time.
std::int64_t EpochSeconds(int year, unsigned month, unsigned day, int hour, int minute,
                          int second) {
  const std::chrono::sys_days date{std::chrono::year{year} / std::chrono::month{month} /
                                   std::chrono::day{day}};
  return date.time_since_epoch().count() * 86400LL + hour * 3600LL + minute * 60LL + second;
}

class Normaliser {
 public:
  // ":<port>" for ":port" wherever no digit follows.
  void Port(int port, std::string name) { ports_.emplace_back(":" + std::to_string(port), name); }
  void Exact(std::string text, std::string name) {
    exact_.emplace_back(std::move(text), std::move(name));
  }
  // A voucher code the router was given; numbered in the order first seen.
  void Code(const std::string& code) {
    if (std::find(codes_.begin(), codes_.end(), code) == codes_.end()) codes_.push_back(code);
  }

  std::string Apply(std::string text, SystemClock::time_point at) const {
    for (const auto& [from, to] : exact_) ReplaceAll(text, from, to);
    for (const auto& [from, name] : ports_) {
      for (std::size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + 1)) {
        const std::size_t end = p + from.size();
        if (end < text.size() && IsDigit(text[end])) continue;
        text.replace(p, from.size(), ":" + name);
      }
    }
    for (std::size_t i = 0; i < codes_.size(); ++i) {
      ReplaceAll(text, codes_[i], "<code" + std::to_string(i + 1) + ">");
    }
    const std::string version(update::Version());
    ReplaceAll(text, "\"version\":\"" + version + "\"", "\"version\":\"<version>\"");
    ReplaceAll(text, "\"current_version\":\"" + version + "\"",
               "\"current_version\":\"<version>\"");
    ReplaceAll(text,
               "_" + std::string(update::kPlatformOS) + "_" + std::string(update::kPlatformArch),
               "_<os>_<arch>");
    return Instants(std::move(text), at);
  }

 private:
  // RFC 3339 instants and the local-time texts of expiry comments, when near
  // `at`, become "<now+distance>"; an instant keeps its zone suffix.
  static std::string Instants(const std::string& text, SystemClock::time_point at) {
    static const std::regex kInstant(
        R"((exp:)?(\d{4})-(\d\d)-(\d\d)([T ])(\d\d):(\d\d):(\d\d)(\.\d+)?(Z|[+-]\d\d:\d\d)?)");
    const double now = std::chrono::duration<double>(at.time_since_epoch()).count();
    std::string out;
    std::size_t copied = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kInstant);
         it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      const bool comment = m[1].matched && m[5].str() == " " && !m[10].matched && !m[9].matched;
      const bool rfc3339 = !m[1].matched && m[5].str() == "T" && m[10].matched;
      if (!comment && !rfc3339) continue;
      std::int64_t seconds =
          EpochSeconds(std::stoi(m[2].str()), static_cast<unsigned>(std::stoi(m[3].str())),
                       static_cast<unsigned>(std::stoi(m[4].str())), std::stoi(m[6].str()),
                       std::stoi(m[7].str()), std::stoi(m[8].str()));
      std::string zone;
      if (comment) {
        seconds -= kZoneOffsetSeconds;
      } else {
        zone = m[10].str();
        if (zone != "Z") {
          const int sign = zone[0] == '-' ? -1 : 1;
          seconds -=
              sign * (std::stoi(zone.substr(1, 2)) * 3600 + std::stoi(zone.substr(4, 2)) * 60);
        }
      }
      const double distance = static_cast<double>(seconds) - now;
      if (std::abs(distance) > static_cast<double>(kNearSeconds)) continue;
      out.append(text, copied, static_cast<std::size_t>(m.position(0)) - copied);
      out += (comment ? "exp:" : "") + std::string("<now") + Distance(distance) + ">" + zone;
      copied = static_cast<std::size_t>(m.position(0) + m.length(0));
    }
    out.append(text, copied);
    return out;
  }

  std::vector<std::pair<std::string, std::string>> ports_;
  std::vector<std::pair<std::string, std::string>> exact_;
  std::vector<std::string> codes_;
};

// ---------------------------------------------------------------------------
// The record file

constexpr char kGoldenHeader[] =
    "# The answers of every API route to a fixed script of requests, recorded by\n"
    "# tests/integration/api_golden_test.cpp (ctest: ApiGolden.EveryRouteAnswersAsRecorded)\n"
    "# and compared with each run of it. Do not edit by hand: after a change meant\n"
    "# to alter answers, rewrite it with\n"
    "#   CORVANE_UPDATE_GOLDEN=1 ctest --preset dev -R ApiGolden\n"
    "# and review the diff before committing.\n"
    "#\n"
    "# One block an exchange: the request, the status with every response header\n"
    "# except Date (in name order) and the body, then the command words the router\n"
    "# received meanwhile (and for the update routes, the requests the update\n"
    "# server received). Placeholders for what differs from run to run:\n"
    "#   <code1>, <code2>, ...  a voucher code the router was given by a generate\n"
    "#                          request, numbered in order of first appearance\n"
    "#   <now+3d>, <now+1h30m>  an instant within 400 days of the request, as its\n"
    "#                          distance from it to the minute; local-time texts are\n"
    "#                          read in the servers' zone, three hours east of UTC\n"
    "#   <port>, <router-port>, <update-build-port>, <update-server-port>\n"
    "#                          the ports of corvane, the router, the update build\n"
    "#                          and its update server\n"
    "#   <home>, <update-home>  the throwaway home folders of the two programs\n"
    "#   <version>, <os>, <arch>  the build's version and platform\n"
    "#   <beast-version>        the version of Boost.Beast in the Server header\n"
    "#   <length of the body>   a Content-Length equal to the length of a body that\n"
    "#                          placeholders changed\n"
    "#   <checked by the client>  the accept key of a WebSocket handshake\n";

// The blocks of a record, each with its line feeds; header lines are dropped.
std::vector<std::string> SplitBlocks(const std::string& text) {
  std::vector<std::string> blocks;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("=== ", 0) == 0) blocks.emplace_back();
    if (blocks.empty() || line.empty()) continue;
    blocks.back() += line + "\n";
  }
  return blocks;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A unified-style diff of two blocks, every line shown: " " both, "-" only the
// recorded one, "+" only this run's.
std::string Diff(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> a = SplitLines(expected);
  const std::vector<std::string> b = SplitLines(actual);
  // Longest common subsequence, filled from the ends.
  std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      common[i][j] =
          a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::string out;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      out += " " + a[i++] + "\n";
      ++j;
    } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
      out += "-" + a[i++] + "\n";
    } else {
      out += "+" + b[j++] + "\n";
    }
  }
  return out;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---------------------------------------------------------------------------
// The script

class ApiGolden : public RouterApiTest {
 protected:
  void SetUp() override {
    RunOptions run;
    run.env["TZ"] = kZone;
    StartAll(run);
    if (HasFatalFailure()) return;
    port_ = server_->port();
    norm_.Port(server_->port(), "<port>");
    norm_.Port(sim_->port(), "<router-port>");
    norm_.Exact(sandbox_.home().string(), "<home>");
    norm_.Exact("Boost.Beast/" + std::to_string(BOOST_BEAST_VERSION),
                "Boost.Beast/<beast-version>");
  }

  std::string Self() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  // One recorded HTTP exchange with the server under test (the program on
  // `port_`).
  Response Http(const std::string& title, Request request) {
    const bool connect = request.target == "/api/auth/connect";
    sim_->ClearCommands();
    const std::size_t update_requests = update_server_ ? update_server_->Requests().size() : 0;
    const auto at = SystemClock::now();
    auto answer = Exchange(port_, request);
    EXPECT_TRUE(answer) << title << ": " << answer.error().message;
    if (answer && connect && answer->status == 200) WaitForConnectWorkEnd();
    const std::vector<Command> commands = sim_->Commands();
    if (request.target == "/api/vouchers/generate") LearnCodes(commands);

    std::string block = "=== " + title + "\n";
    block += "request: " + request.method + " " + request.target + "\n";
    block += RequestHeaderLines(request.headers);
    if (!request.body.empty()) block += Lines("body", request.body, "  ");
    if (answer) {
      block += "status: " + std::to_string(answer->status) + "\n";
      block += HeaderLines(answer->headers, LengthOfChangedBody(answer->body, at));
      block += Lines("body", answer->body, "  ");
    } else {
      block += "no answer\n";
    }
    block += CommandLines(commands);
    if (update_server_) block += UpdateServerLines(update_requests);
    Record(block, at);
    return answer ? *answer : Response{};
  }

  Response Http(const std::string& title, const std::string& method, const std::string& target,
                std::string body = {}, Headers headers = {}) {
    return Http(title, Request(method, target, std::move(headers), std::move(body)));
  }

  enum class WsEnd {
    kByServer,         // read until the server closes
    kAfterFirstFrame,  // read one message, then close from this side
  };

  // One recorded WebSocket exchange with corvane: the handshake's answer, and
  // the messages until the end.
  void Ws(const std::string& title, std::string_view target, const Headers& headers, WsEnd end) {
    sim_->ClearCommands();
    const auto at = SystemClock::now();
    std::string block = "=== " + title + "\n";
    block += "websocket: " + std::string(target) + "\n" + RequestHeaderLines(headers);
    WebSocketClient ws;
    auto handshake = ws.Connect(server_->port(), target, headers);
    EXPECT_TRUE(handshake) << title << ": " << handshake.error().message;
    std::optional<std::vector<Command>> commands;
    if (!handshake) {
      block += "no answer\n";
    } else {
      block += "status: " + std::to_string(handshake->status) + "\n";
      block += HeaderLines(handshake->headers,
                           {{"Sec-WebSocket-Accept", "", "<checked by the client>"}});
      if (handshake->status != 101) block += Lines("body", handshake->body, "  ");
    }
    if (handshake && handshake->status == 101 && end == WsEnd::kByServer) {
      std::vector<std::string> frames;
      const bool closed = ws.WaitForClose(kWsWait, &frames);
      for (const auto& frame : frames) block += Lines("message", frame, "  ");
      block += closed ? "  closed by the server\n" : "  still open\n";
    } else if (handshake && handshake->status == 101) {
      auto frame = ws.Read();
      // The first message goes out after the router was read for it.
      commands = sim_->Commands();
      block +=
          frame ? Lines("message", *frame, "  ") : "  no message: " + frame.error().message + "\n";
      const bool closed = static_cast<bool>(ws.Close());
      block += closed ? "  closed by the client\n" : "  close failed\n";
      // The stream must be over before the next exchange, or its polling would
      // show in that one's commands.
      sim_->ClearCommands();
      std::this_thread::sleep_for(1200ms);
      EXPECT_TRUE(sim_->Commands().empty()) << title << ": the stream polls after its close";
    }
    if (!commands) commands = sim_->Commands();
    block += CommandLines(*commands);
    Record(block, at);
  }

  // A body that normalisation changes has another length than on the wire; its
  // Content-Length, when it is right, is then shown as "<length of the body>".
  std::vector<HeaderText> LengthOfChangedBody(const std::string& body,
                                              SystemClock::time_point at) const {
    if (norm_.Apply(body, at) == body) return {};
    return {{"Content-Length", std::to_string(body.size()), "<length of the body>"}};
  }

  // Waits for the last command of the work every connect starts in the
  // background: the expiry cleanup's install, then the read of the router's
  // clock, which decides the zone voucher expiry is written in.
  void WaitForConnectWorkEnd() {
    const auto last = [](const Command& c) { return c == Command{"/system/clock/print"}; };
    for (int i = 0; i < 400; ++i) {
      const auto commands = sim_->Commands();
      if (std::any_of(commands.begin(), commands.end(), last)) return;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the work a connect starts in the background did not end";
  }

  void LearnCodes(const std::vector<Command>& commands) {
    for (const Command& c : commands) {
      if (c.empty() || c[0] != "/ip/hotspot/user/add") continue;
      for (const std::string& word : c) {
        if (word.rfind("=name=", 0) == 0) norm_.Code(word.substr(6));
      }
    }
  }

  std::string UpdateServerLines(std::size_t before) const {
    const std::vector<std::string> requests = update_server_->Requests();
    if (requests.size() <= before) return "update server: (nothing)\n";
    std::string out = "update server:\n";
    for (std::size_t i = before; i < requests.size(); ++i) out += "  " + requests[i] + "\n";
    return out;
  }

  void Record(const std::string& block, SystemClock::time_point at) {
    blocks_.push_back(norm_.Apply(block, at));
  }

  std::string Code(int n) const { return codes_seen_.at(static_cast<std::size_t>(n - 1)); }

  // The codes of the vouchers in a generate answer, in order.
  void KeepCodes(const Response& generated) {
    static const std::regex kName(R"re("name":"([A-Z0-9]{8})")re");
    for (auto it = std::sregex_iterator(generated.body.begin(), generated.body.end(), kName);
         it != std::sregex_iterator(); ++it) {
      codes_seen_.push_back((*it)[1].str());
    }
  }

  void WithoutRouter();
  void RouteTable();
  void CrossOrigin();
  void ConnectAndSavedProfiles();
  void Hotspot();
  void Settings();
  void Profiles();
  void Vouchers();
  void Scripts();
  void LiveStatsAndDisconnect();
  void DroppedRouter();
  void UpdateRoutes();
  void CompareWithRecord();

  int port_ = 0;
  Normaliser norm_;
  std::vector<std::string> blocks_;
  std::vector<std::string> codes_seen_;
  std::unique_ptr<testing::HttpsServer> update_server_;
};

void ApiGolden::WithoutRouter() {
  Http("health", "GET", "/api/health");
  Http("health, HEAD", "HEAD", "/api/health");
  Http("status before any connect", "GET", "/api/auth/status");
  Http("status, HEAD", "HEAD", "/api/auth/status");
  Http("disconnect without a router", "POST", "/api/auth/disconnect");
  Http("version", "GET", "/api/version");
  Http("version, HEAD", "HEAD", "/api/version");
  Http("install: malformed body", "POST", "/api/update/install", "{");
  Http("install: download_url of the wrong type", "POST", "/api/update/install",
       R"({"download_url":5})");
  Http("saved router profiles: none yet", "GET", "/api/router-profiles");

  const struct {
    const char* method;
    const char* target;
    const char* body;
  } needing_router[] = {
      {"GET", "/api/interfaces", ""},
      {"HEAD", "/api/interfaces", ""},
      {"GET", "/api/hotspot/admin", ""},
      {"POST", "/api/hotspot/admin", R"({"password":"pw-1"})"},
      {"POST", "/api/hotspot/setup", kSetupBody},
      {"GET", "/api/hotspot/server", ""},
      {"PUT", "/api/hotspot/server", "{}"},
      {"GET", "/api/hotspot/ssid", ""},
      {"PUT", "/api/hotspot/ssid", R"({"ssid":"x"})"},
      {"GET", "/api/hotspot/diag", ""},
      {"GET", "/api/profiles", ""},
      {"POST", "/api/profiles", R"({"name":"gold"})"},
      {"PUT", "/api/profiles/default", R"({"rate_limit":"1M/1M"})"},
      {"DELETE", "/api/profiles/default", ""},
      {"GET", "/api/vouchers", ""},
      {"POST", "/api/vouchers/generate", R"({"count":1})"},
      {"POST", "/api/vouchers/generate", "{not json"},  // the router comes before the body
      {"DELETE", "/api/vouchers/bulk", R"({"names":["ABCDEFGH"]})"},
      {"DELETE", "/api/vouchers/ABCDEFGH", ""},
      {"GET", "/api/scripts", ""},
      {"POST", "/api/scripts", R"({"name":"a","source":"b"})"},
      {"DELETE", "/api/scripts/a", ""},
      {"POST", "/api/scripts/a/run", ""},
      {"GET", "/api/scripts/scheduler", ""},
      {"POST", "/api/scripts/scheduler/setup", ""},
      {"POST", "/api/settings/password", R"({"username":"admin","new_password":"x"})"},
  };
  for (const auto& c : needing_router) {
    std::string title = std::string("without a router: ") + c.method + " " + c.target;
    if (std::string_view(c.body).starts_with("{not")) title += ", malformed body";
    Http(title, c.method, c.target, c.body);
  }
  Ws("live stats without a router", "/ws/voucher-stats", {}, WsEnd::kByServer);
  Ws("live stats without a router, from our own page", "/ws/voucher-stats", {{"Origin", Self()}},
     WsEnd::kByServer);
  Ws("terminal without a router", "/ws/terminal", {}, WsEnd::kByServer);

  // Confirming a router's SSH host key needs no router session.
  const std::string key =
      R"(","fingerprint":"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"})";
  Http("ssh host key: malformed body", "POST", "/api/ssh-host-keys", "{");
  Http("ssh host key: invalid host", "POST", "/api/ssh-host-keys", R"({"host":"a,b)" + key);
  Http("ssh host key: port out of range", "POST", "/api/ssh-host-keys",
       R"({"port":65536,"host":"127.0.0.2)" + key);
  Http("ssh host key: fingerprint of the wrong form", "POST", "/api/ssh-host-keys",
       R"({"host":"127.0.0.2","fingerprint":"SHA256:47DEQ"})");
  Http("ssh host key pinned", "POST", "/api/ssh-host-keys",
       R"({"port":22,"host":"127.0.0.2)" + key);
  Http("route table: GET /api/ssh-host-keys", "GET", "/api/ssh-host-keys");
}

void ApiGolden::RouteTable() {
  const struct {
    const char* method;
    const char* target;
  } cases[] = {
      {"GET", "/api/nothing-here"},
      {"GET", "/api"},
      {"GET", "/api/router-profiles/7/extra"},
      {"DELETE", "/api/vouchers/"},
      {"GET", "/api/vouchers/%zz"},
      {"GET", "/api/auth/connect"},
      {"HEAD", "/api/auth/connect"},
      {"PUT", "/api/health"},
      {"OPTIONS", "/api/health"},
      {"POST", "/api/hotspot/server"},
      {"GET", "/api/vouchers/bulk"},
      {"DELETE", "/api/router-profiles"},
      {"GET", "/api/router-profiles/7"},
      {"PATCH", "/api/profiles/x"},
      {"GET", "/api/scripts/x/run"},
      {"POST", "/ws/terminal"},
  };
  for (const auto& c : cases) {
    Http(std::string("route table: ") + c.method + " " + c.target, c.method, c.target);
  }
  Http("live stats without an upgrade", "GET", "/ws/voucher-stats");
  Http("terminal without an upgrade", "GET", "/ws/terminal");
}

void ApiGolden::CrossOrigin() {
  const std::string port = std::to_string(server_->port());
  Http("foreign origin: POST", "POST", "/api/auth/disconnect", "",
       {{"Origin", "https://evil.example"}});
  Http("development origin outside development", "POST", "/api/auth/connect", ConnectBody(),
       {{"Origin", "http://localhost:5173"}});
  Http("origin null: PUT", "PUT", "/api/hotspot/ssid", R"({"ssid":"x"})", {{"Origin", "null"}});
  Http("same host, other port: DELETE", "DELETE", "/api/vouchers/bulk", R"({"names":[]})",
       {{"Origin", "http://127.0.0.1:1"}});
  Http("our own origin", "POST", "/api/auth/disconnect", "", {{"Origin", Self()}});
  Http("our own origin, host in capitals", "POST", "/api/auth/disconnect", "",
       {{"Host", "LOCALHOST:" + port}, {"Origin", "http://localhost:" + port}});
  Http("foreign origin: reading is not guarded", "GET", "/api/health", "",
       {{"Origin", "https://evil.example"}});
  Ws("live stats from a foreign origin", "/ws/voucher-stats", {{"Origin", "http://evil.example"}},
     WsEnd::kByServer);
  Ws("terminal from a foreign origin", "/ws/terminal", {{"Origin", "http://evil.example"}},
     WsEnd::kByServer);
}

void ApiGolden::ConnectAndSavedProfiles() {
  Http("connect: malformed body", "POST", "/api/auth/connect", "{not json");
  Http("connect: port as text", "POST", "/api/auth/connect", R"({"port":"8728"})");
  Http("connect: fractional profile id", "POST", "/api/auth/connect", R"({"profile_id":1.5})");
  Http("connect: unknown profile", "POST", "/api/auth/connect", R"({"profile_id":99})");
  Http("connect: wrong password", "POST", "/api/auth/connect", ConnectBody("nope"));
  Http("status after a failed connect", "GET", "/api/auth/status");

  Http("save profile: malformed body", "POST", "/api/router-profiles", "[");
  Http("save profile: name of the wrong type", "POST", "/api/router-profiles", R"({"name":5})");
  Http("save profile: default port, ignored id", "POST", "/api/router-profiles",
       R"({"id":77,"name":"Shop","host":"127.0.0.1","port":0,)"
       R"("username":"admin","password":"shop-pw","tls":true})");
  Http("save profile of the simulator", "POST", "/api/router-profiles",
       R"({"name":"Sim","host":"127.0.0.1","port":)" + std::to_string(sim_->port()) +
           R"(,"username":"admin","password":")" + kRouterPassword + R"("})");
  Http("saved profiles", "GET", "/api/router-profiles");
  Http("delete profile: id not a number", "DELETE", "/api/router-profiles/abc");
  Http("delete profile: unknown id", "DELETE", "/api/router-profiles/999");
  Http("delete profile", "DELETE", "/api/router-profiles/1");
  Http("saved profiles after a delete", "GET", "/api/router-profiles");

  Http("connect through a saved profile, its values winning", "POST", "/api/auth/connect",
       R"({"profile_id":2,"host":"10.9.9.9","password":"x","tls":true})");
  Http("status when connected", "GET", "/api/auth/status");
  Http("connect again while connected", "POST", "/api/auth/connect", ConnectBody());
}

void ApiGolden::Hotspot() {
  Http("interfaces", "GET", "/api/interfaces");
  Http("interfaces, HEAD", "HEAD", "/api/interfaces");
  sim_->TrapOnPath("/interface/print", "failure: busy");
  Http("interfaces: the router refuses", "GET", "/api/interfaces");
  sim_->ClearFaults();

  Http("hotspot admin: none", "GET", "/api/hotspot/admin");
  sim_->Add("/ip/hotspot/user", {{"name", "front desk"}, {"password", "s3cret"}});
  Http("hotspot admin by name (planted)", "GET", "/api/hotspot/admin?name=front%20desk");
  Http("create admin: malformed body", "POST", "/api/hotspot/admin", "{not json");
  Http("create admin: password of the wrong type", "POST", "/api/hotspot/admin",
       R"({"password":12})");
  Http("create admin: no password", "POST", "/api/hotspot/admin", "{}");
  Http("create admin", "POST", "/api/hotspot/admin", R"({"password":"pw-1"})");
  Http("create admin: exists, new password", "POST", "/api/hotspot/admin",
       R"({"name":"admin","password":"pw-2"})");
  Http("create admin: unknown profile", "POST", "/api/hotspot/admin",
       R"({"name":"boss","password":"x","profile":"gold"})");

  Http("hotspot server: none yet", "GET", "/api/hotspot/server");
  Http("change hotspot server: none yet", "PUT", "/api/hotspot/server", "{}");
  Http("setup: empty body", "POST", "/api/hotspot/setup", "");
  Http("setup: interface of the wrong type", "POST", "/api/hotspot/setup", R"({"interface":7})");
  Http("setup: no interface", "POST", "/api/hotspot/setup", "{}");
  Http("setup: no local address", "POST", "/api/hotspot/setup", R"({"interface":"ether1"})");
  Http("setup: no pool", "POST", "/api/hotspot/setup",
       R"({"interface":"ether1","local_address":"nonsense"})");
  Http("setup: conflicting subnet", "POST", "/api/hotspot/setup",
       R"({"interface":"ether1","local_address":"192.168.88.7/24",)"
       R"("address_pool":"192.168.88.10-192.168.88.20"})");
  Http(
      "setup: address without a prefix", "POST", "/api/hotspot/setup",
      R"({"interface":"ether1","local_address":"10.5.50.1","address_pool":"10.5.50.10-10.5.50.100"})");
  Http("setup", "POST", "/api/hotspot/setup", kSetupBody);
  Http("hotspot server", "GET", "/api/hotspot/server");
  Http("change hotspot server: number value", "PUT", "/api/hotspot/server",
       R"({"idle-timeout":5})");
  Http("change hotspot server: malformed body", "PUT", "/api/hotspot/server", "[1,");
  Http("change hotspot server: id in the body", "PUT", "/api/hotspot/server", R"({".id":"*9"})");
  Http("change hotspot server", "PUT", "/api/hotspot/server",
       R"({"idle-timeout":"10m","addresses-per-mac":"1","login-timeout":null})");
  Http("change hotspot server: the router refuses", "PUT", "/api/hotspot/server",
       R"({"no-such-attribute":"1"})");
  Http("hotspot server after the change", "GET", "/api/hotspot/server");

  Http("ssid", "GET", "/api/hotspot/ssid");
  Http("ssid, HEAD", "HEAD", "/api/hotspot/ssid");
  Http("set ssid", "PUT", "/api/hotspot/ssid", R"({"ssid":"Cafe <Free> & Co"})");
  Http("set ssid: number", "PUT", "/api/hotspot/ssid", R"({"ssid":1})");
  Http("set ssid: malformed body", "PUT", "/api/hotspot/ssid", "{");
  Http("ssid after the change", "GET", "/api/hotspot/ssid");
  Http("diagnostics", "GET", "/api/hotspot/diag");
}

void ApiGolden::Settings() {
  sim_->Add("/user", {{"name", "operator"}, {"group", "full"}, {"password", "old-pw"}});
  Http("router password: malformed body", "POST", "/api/settings/password", "{");
  Http("router password: user name in a list", "POST", "/api/settings/password",
       R"({"username":["operator"]})");
  Http("router password: nothing given", "POST", "/api/settings/password", "{}");
  Http("router password: unknown user", "POST", "/api/settings/password",
       R"({"username":"x","new_password":"y"})");
  Http("router password of a planted user", "POST", "/api/settings/password",
       R"({"username":"operator","new_password":"fresh-pw"})");
}

void ApiGolden::Profiles() {
  Http("profiles", "GET", "/api/profiles");
  Http("create profile: malformed body", "POST", "/api/profiles", "{");
  Http("create profile: name of the wrong type", "POST", "/api/profiles", R"({"name":1})");
  Http("create profile", "POST", "/api/profiles",
       R"({"id":"*77","name":"gold plus","rate_limit":"2M/4M","shared_users":"2","other":true})");
  sim_->TrapOnPath("/ip/hotspot/user/profile/add", "failure: refused");
  Http("create profile: the router refuses", "POST", "/api/profiles", R"({"name":"silver"})");
  sim_->ClearFaults();
  Http("change profile, the path naming it", "PUT", "/api/profiles/gold%20plus",
       R"({"name":"silver","rate_limit":"9M/9M","shared_users":"3"})");
  Http("change profile: number value", "PUT", "/api/profiles/gold%20plus", R"({"rate_limit":5})");
  Http("change profile: malformed body", "PUT", "/api/profiles/gold%20plus", "[");
  Http("change profile: unknown name", "PUT", "/api/profiles/nope", "{}");
  Http("profiles after the change", "GET", "/api/profiles");
  Http("delete profile", "DELETE", "/api/profiles/gold%20plus");
  Http("delete profile: unknown name", "DELETE", "/api/profiles/nope");
}

void ApiGolden::Vouchers() {
  sim_->Add("/ip/hotspot/user",
            {{"name", "OLD22222"},
             {"password", "OLD22222"},
             {"profile", "default"},
             {"comment", "exp:2001-02-03 04:05:06|validity:1 days|profile:default"}});
  sim_->Add("/ip/hotspot/user",
            {{"name", "LATE3333"},
             {"password", "LATE3333"},
             {"profile", "default"},
             {"comment", "exp:2099-01-01 00:00:00|validity:30 days|profile:default"}});
  sim_->Add("/ip/hotspot/user",
            {{"name", "ODD"}, {"profile", "default"}, {"comment", "exp:<soon>&|validity:x"}});
  sim_->Add("/ip/hotspot/active", {{"user", "LATE3333"},
                                   {"address", "10.5.50.7"},
                                   {"bytes-in", "5000"},
                                   {"bytes-out", "7000"},
                                   {"rx-rate", "1200"},
                                   {"tx-rate", "3400"}});
  Http("vouchers (planted: expired, online, unreadable expiry)", "GET", "/api/vouchers");

  KeepCodes(Http("generate two of three days", "POST", "/api/vouchers/generate",
                 R"({"profile":"default","count":2,"expiry_value":3,"extra":[1]})"));
  KeepCodes(Http("generate one of ninety minutes", "POST", "/api/vouchers/generate",
                 R"({"profile":"default","count":1,"expiry_value":90,"expiry_unit":"minutes"})"));
  KeepCodes(Http("generate: a unit without a length expires at once", "POST",
                 "/api/vouchers/generate",
                 R"({"profile":"default","count":1,"expiry_value":2,"expiry_unit":"hours"})"));
  Http("generate: count 0", "POST", "/api/vouchers/generate", R"({"count":0})");
  Http("generate: count 501", "POST", "/api/vouchers/generate", R"({"count":501})");
  Http("generate: count as text", "POST", "/api/vouchers/generate", R"({"count":"1"})");
  Http("generate: malformed body", "POST", "/api/vouchers/generate", "{not json");
  Http("generate: expiry out of range", "POST", "/api/vouchers/generate",
       R"({"count":1,"expiry_value":2147483647,"expiry_unit":"years"})");
  sim_->TrapOnPath("/ip/hotspot/user/add", "failure: refused");
  Http("generate: the router refuses", "POST", "/api/vouchers/generate",
       R"({"profile":"default","count":1,"expiry_value":1})");
  sim_->ClearFaults();
  Http("generate with options: digits after a prefix, data and time limits", "POST",
       "/api/vouchers/generate",
       R"({"profile":"default","count":1,"expiry_value":1,"length":6,"charset":"digits",)"
       R"("prefix":"G1","limit_bytes_total":1000000,"limit_uptime":3600})");
  Http("generate with options: length out of range", "POST", "/api/vouchers/generate",
       R"({"profile":"default","count":1,"length":5})");
  Http("generate with options: limit as text", "POST", "/api/vouchers/generate",
       R"({"profile":"default","count":1,"limit_uptime":"1h"})");
  Http("vouchers after generating", "GET", "/api/vouchers");

  ASSERT_EQ(codes_seen_.size(), 4u);
  Http("bulk delete: no names", "DELETE", "/api/vouchers/bulk", R"({"names":[]})");
  Http("bulk delete: names as text", "DELETE", "/api/vouchers/bulk", R"({"names":"x"})");
  Http("bulk delete: malformed body", "DELETE", "/api/vouchers/bulk", "[");
  Http("bulk delete", "DELETE", "/api/vouchers/bulk",
       R"({"names":[")" + Code(1) + R"(",")" + Code(2) + R"("]})");
  Http("bulk delete: stops at the first unknown name", "DELETE", "/api/vouchers/bulk",
       R"({"names":[")" + Code(3) + R"(","GONE6666","OLD22222"]})");
  Http("delete voucher", "DELETE", "/api/vouchers/OLD22222");
  Http("delete voucher: unknown code", "DELETE", "/api/vouchers/NOPE2345");
  Http("delete voucher: escaped path", "DELETE", "/api/vouchers/A%2FB%20%C3%A9");
  Http("vouchers after deleting", "GET", "/api/vouchers");
}

void ApiGolden::Scripts() {
  Http("scripts", "GET", "/api/scripts");
  Http("add script: malformed body", "POST", "/api/scripts", "{");
  Http("add script: name of the wrong type", "POST", "/api/scripts", R"({"name":1})");
  Http("add script", "POST", "/api/scripts",
       R"({"name":"greet","source":":log info \"<hi>\"\n:put 1","x":0})");
  sim_->TrapOnPath("/system/script/add", "failure: refused");
  Http("add script: the router refuses", "POST", "/api/scripts", R"({"name":"a","source":"b"})");
  sim_->ClearFaults();
  Http("run script", "POST", "/api/scripts/greet/run");
  Http("run script: unknown name", "POST", "/api/scripts/nope/run");
  sim_->TrapOnPath("/system/script/run", "failure: refused");
  Http("run script: the router refuses", "POST", "/api/scripts/greet/run");
  sim_->ClearFaults();
  Http("scripts after adding", "GET", "/api/scripts");
  Http("delete script", "DELETE", "/api/scripts/greet");
  Http("delete script: gone", "DELETE", "/api/scripts/greet");

  Http("expiry scheduler installed by the connect", "GET", "/api/scripts/scheduler");
  Http("expiry scheduler setup: present", "POST", "/api/scripts/scheduler/setup");
  sim_->Clear("/system/scheduler");
  Http("expiry scheduler: removed (planted)", "GET", "/api/scripts/scheduler");
  Http("expiry scheduler setup: adds it", "POST", "/api/scripts/scheduler/setup");
  sim_->TrapOnPath("/system/scheduler/print", "busy");
  Http("expiry scheduler: the router refuses", "GET", "/api/scripts/scheduler");
  Http("expiry scheduler setup: the router refuses", "POST", "/api/scripts/scheduler/setup");
  sim_->ClearFaults();
}

void ApiGolden::LiveStatsAndDisconnect() {
  Ws("live stats, first message", "/ws/voucher-stats", {}, WsEnd::kAfterFirstFrame);
  Http("disconnect", "POST", "/api/auth/disconnect");
  Http("status after a disconnect", "GET", "/api/auth/status");
  Http("vouchers after a disconnect", "GET", "/api/vouchers");
  Http("reconnect", "POST", "/api/auth/connect", ConnectBody());
}

void ApiGolden::DroppedRouter() {
  sim_->DropOnCommand(1);
  Http("interfaces: the router drops the connection", "GET", "/api/interfaces");
  Http("interfaces after the drop", "GET", "/api/interfaces");
  Http("generate after the drop, malformed body", "POST", "/api/vouchers/generate", "{not json");
  Http("status after the drop", "GET", "/api/auth/status");
  Ws("live stats after the drop", "/ws/voucher-stats", {}, WsEnd::kByServer);
  Ws("terminal after the drop", "/ws/terminal", {}, WsEnd::kByServer);
  sim_->ClearFaults();
}

// The update routes answer from a build whose update server is a loopback HTTPS
// server here, its certificate authority trusted through SSL_CERT_FILE.
void ApiGolden::UpdateRoutes() {
  testing::TempDir pki_dir{"corvane-golden-pki"};
  auto pki = testing::MakeTestPki(pki_dir.path().string());
  ASSERT_TRUE(pki) << pki.error().message;
  auto https = testing::HttpsServer::Start(pki->server_cert, pki->server_key);
  ASSERT_TRUE(https) << https.error().message;
  update_server_ = std::move(*https);
  const std::string origin = update_server_->origin();

  Sandbox sandbox;
  RunOptions run;
  run.executable = CORVANE_UPDATE_TEST_BIN;
  run.env["TZ"] = kZone;
  run.env["CORVANE_TEST_UPDATE_ORIGIN"] = origin;
  run.env["SSL_CERT_FILE"] = pki->ca_cert;
  auto program = Server::Start(sandbox, run);
  ASSERT_TRUE(program) << program.error().message;
  port_ = (*program)->port();
  norm_.Port(port_, "<update-build-port>");
  norm_.Port(update_server_->port(), "<update-server-port>");
  norm_.Exact(sandbox.home().string(), "<update-home>");

  const std::string manifest = update::kManifestPath;
  const std::string base = origin + "/releases/v1.2.0";
  const std::string asset = update::AssetName("1.2.0");
  const std::string asset_url = base + "/" + asset;
  const std::string digest(64, 'a');
  const auto serve = [&](const std::string& body) {
    update_server_->Set(manifest, testing::HttpsReply{200, body, {}});
  };
  const std::string with_digest = R"(,"sha256":{")" + asset + R"(":")" + digest + R"("})";
  update_server_->Set("/releases/v1.2.0/" + asset, testing::HttpsReply{200, "asset", {}});

  Http("update build: version", "GET", "/api/version");
  serve(R"({"latest_version":"1.2.0","minimum_supported_version":"1.0.0",)"
        R"("release_date":"2026-03-01","notes":["faster <b>"],"download_url":")" +
        base + "\"" + with_digest + "}");
  Http("update check: a newer release", "GET", "/api/update/check");
  serve(R"({"latest_version":"0.9.0","download_url":")" + base + "\"}");
  Http("update check: nothing newer", "GET", "/api/update/check");
  serve(R"({"latest_version":120})");
  Http("update check: invalid manifest", "GET", "/api/update/check");
  Http("install: invalid manifest", "POST", "/api/update/install",
       R"({"download_url":")" + asset_url + "\"}");

  serve(R"({"latest_version":"1.2.0","download_url":")" + base + "\"" + with_digest + "}");
  Http("install: empty body", "POST", "/api/update/install");
  Http("install: no download_url", "POST", "/api/update/install", "{}");
  Http("install: another address", "POST", "/api/update/install",
       R"({"download_url":")" + asset_url + "/\"}");
  serve(R"({"latest_version":"1.2.0","download_url":")" + base + "\"}");
  Http("install: no digest", "POST", "/api/update/install",
       R"({"download_url":")" + asset_url + "\"}");
  const std::string http_base =
      "http://127.0.0.1:" + std::to_string(update_server_->port()) + "/releases/v1.2.0";
  serve(R"({"latest_version":"1.2.0","download_url":")" + http_base + "\"" + with_digest + "}");
  Http("install: plain http", "POST", "/api/update/install",
       R"({"download_url":")" + http_base + "/" + asset + "\"}");
  serve(R"({"latest_version":"1.2.0"})");
  Http("install: no base address", "POST", "/api/update/install",
       R"({"download_url":")" + asset_url + "\"}");

  // A build that does not trust the update server's certificate cannot reach it.
  program->reset();
  Sandbox untrusting_sandbox;
  run.env["SSL_CERT_FILE"] = std::nullopt;
  auto untrusting = Server::Start(untrusting_sandbox, run);
  ASSERT_TRUE(untrusting) << untrusting.error().message;
  port_ = (*untrusting)->port();
  serve(R"({"latest_version":"1.2.0","download_url":")" + base + "\"" + with_digest + "}");
  Http("update check: server certificate not trusted", "GET", "/api/update/check");
  Http("install: server certificate not trusted", "POST", "/api/update/install",
       R"({"download_url":")" + asset_url + "\"}");
  port_ = server_->port();
  update_server_.reset();
}

void ApiGolden::CompareWithRecord() {
  const std::filesystem::path path = CORVANE_API_GOLDEN_FILE;
  std::string recorded = kGoldenHeader;
  for (const auto& block : blocks_) recorded += "\n" + block;

  const char* update = std::getenv(kUpdateVariable);
  if (update != nullptr && std::string_view(update) == "1") {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << recorded;
    std::cout << "rewrote " << path << " with " << blocks_.size() << " exchanges\n";
    return;
  }

  ASSERT_TRUE(std::filesystem::exists(path))
      << path << " is missing; write it with " << kUpdateVariable << "=1";
  const std::vector<std::string> expected = SplitBlocks(ReadText(path));
  std::string report;
  int shown = 0;
  for (std::size_t i = 0; i < std::max(expected.size(), blocks_.size()) && shown < 3; ++i) {
    const std::string want = i < expected.size() ? expected[i] : "";
    const std::string got = i < blocks_.size() ? blocks_[i] : "";
    if (want == got) continue;
    ++shown;
    report += "--- exchange " + std::to_string(i + 1) + " as recorded\n";
    report += "+++ exchange " + std::to_string(i + 1) + " in this run\n";
    report += Diff(want, got);
  }
  EXPECT_EQ(expected.size(), blocks_.size()) << "exchanges in the record and in this run";
  EXPECT_TRUE(report.empty()) << "answers differ from " << path << " (first " << shown
                              << " differing exchanges; rewrite with " << kUpdateVariable
                              << "=1 when the change is intended):\n"
                              << report;
}

TEST_F(ApiGolden, EveryRouteAnswersAsRecorded) {
  WithoutRouter();
  RouteTable();
  CrossOrigin();
  ConnectAndSavedProfiles();
  Hotspot();
  Settings();
  Profiles();
  Vouchers();
  if (HasFatalFailure()) return;
  Scripts();
  LiveStatsAndDisconnect();
  DroppedRouter();
  UpdateRoutes();
  if (HasFatalFailure()) return;
  CompareWithRecord();
}

}  // namespace
}  // namespace corvane::itest
