// Drives the server's request path with arbitrary bytes from one client
// connection: the server's own reading (the parser with its limits, head then
// body, pipelined requests one after another), then the production handler
// for each request (the split between the web tree and the route table, the
// front door's host, origin and role checks, the route table's matching), and
// the body decoding of the route matched, as its endpoint decodes it.
//
// No router is ever connected, so routes that need one end at the front
// door's 503; their bodies are decoded directly. Endpoints that would reach
// the network (connect, the update check and install), hash a password
// (sign-in, the first admin, a new operator) or add rows without bound (saved
// router profiles) are not run either; their bodies are decoded directly too.
//
// Input layout: byte 0 chooses the size of each read from the connection
// (1 to 64 bytes, or everything at once); byte 1 the circumstances: bit 0 a
// peer on loopback (with a loopback Host, the local admin), bit 1 small body
// and head limits, so that the 413 and 431 refusals are within reach. The
// remaining bytes are what the client sent.
//
// Besides memory errors and undefined behaviour (the sanitizers), this checks
// that
//  - the requests read do not depend on how the bytes were cut into reads
//    (how a malformed one is refused may: the parser looks at a request line
//    it has whole at once, but once it has seen part of one it waits for the
//    end of the head, so garbage that never ends is answered 400 or dropped
//    unanswered at the end of the stream depending on where reads ended);
//  - a read that fails is answered with 400, 413 or 431, or not at all;
//  - every answer has a status from 100 to 599 and no header holding a
//    control character, so that nothing from the request can split it;
//  - every JSON answer is one JSON value, in valid UTF-8 unless it is an error
//    body;
//  - every text a decoder accepted is valid UTF-8.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include "api/handler.h"
#include "api/request_bodies.h"
#include "api/route_table.h"
#include "api/router.h"
#include "api/routes.h"
#include "app/request_reader.h"
#include "app/serving.h"
#include "db/data_paths.h"
#include "db/db.h"
#include "fuzz_checks.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace api = corvane::api;
namespace app = corvane::app;
namespace db = corvane::db;
namespace fuzz = corvane::fuzz;

// Routes whose endpoints are not run (see the top of the file).
bool RunsEndpoint(std::string_view route) {
  static const std::vector<std::string_view> kNotRun = {
      "SignIn",      "CompleteSetup", "Connect",     "CreateRouterProfile",
      "CheckUpdate", "InstallUpdate", "AddOperator",
  };
  for (const std::string_view name : kNotRun) {
    if (route == name) return false;
  }
  return true;
}

// Every text of each record that a decoder fills.
std::vector<std::string_view> Texts(const api::Credentials& r) {
  return {r.name, r.password, r.token};
}
std::vector<std::string_view> Texts(const api::ConnectRequest& r) {
  return {r.host, r.username, r.password, r.tls_fingerprint};
}
std::vector<std::string_view> Texts(const api::SshHostKeyRequest& r) {
  return {r.host, r.fingerprint};
}
std::vector<std::string_view> Texts(const corvane::models::RouterProfile& r) {
  return {r.name, r.host, r.username, r.password};
}
std::vector<std::string_view> Texts(const api::HotspotAdminRequest& r) {
  return {r.name, r.password, r.profile};
}
std::vector<std::string_view> Texts(const corvane::routeros::HotspotSetupConfig& r) {
  return {r.interface, r.local_address, r.address_pool, r.smtp_server, r.dns_servers, r.dns_name};
}
std::vector<std::string_view> Texts(const corvane::routeros::AttributeMap& r) {
  std::vector<std::string_view> out;
  for (const auto& [name, value] : r) {
    out.push_back(name);
    out.push_back(value);
  }
  return out;
}
std::vector<std::string_view> Texts(const api::SsidRequest& r) {
  return {r.ssid};
}
std::vector<std::string_view> Texts(const corvane::models::HotspotProfile& r) {
  return {r.id, r.name, r.rate_limit, r.session_timeout, r.shared_users};
}
std::vector<std::string_view> Texts(const api::GenerateRequest& r) {
  std::vector<std::string_view> out{r.profile, r.expiry_unit};
  for (const auto* text : {&r.options.charset, &r.options.prefix, &r.options.password}) {
    if (*text) out.emplace_back(**text);
  }
  return out;
}
std::vector<std::string_view> Texts(const api::VoucherNames& r) {
  return {r.names.begin(), r.names.end()};
}
std::vector<std::string_view> Texts(const api::AddScriptRequest& r) {
  return {r.name, r.source};
}
std::vector<std::string_view> Texts(const api::PriceChange&) {
  return {};
}
std::vector<std::string_view> Texts(const api::CurrencyRequest& r) {
  return {r.code, r.symbol};
}
std::vector<std::string_view> Texts(const api::PrintSettingsRequest& r) {
  return {r.header};
}
std::vector<std::string_view> Texts(const api::RouterFixRequest& r) {
  return {r.fix, r.time_zone_name};
}
std::vector<std::string_view> Texts(const api::ChangePasswordRequest& r) {
  return {r.username, r.new_password};
}
std::vector<std::string_view> Texts(const api::InstallRequest& r) {
  return {r.download_url};
}
std::vector<std::string_view> Texts(const api::OperatorChange& r) {
  std::vector<std::string_view> out;
  for (const auto* text : {&r.name, &r.password, &r.role}) {
    if (*text) out.emplace_back(**text);
  }
  return out;
}

template <class Record>
void Decode(std::string_view body) {
  Record record{};
  if (!api::DecodeRequest(body, record)) return;
  for (const std::string_view text : Texts(record)) FUZZ_CHECK(fuzz::IsValidUtf8(text));
}

// A profile's body carries its price beside the router's members.
void DecodeProfile(std::string_view body) {
  Decode<corvane::models::HotspotProfile>(body);
  Decode<api::PriceChange>(body);
}

// The decoder of each route that reads a body, by the route's name.
const std::map<std::string_view, void (*)(std::string_view)>& BodyDecoders() {
  static const std::map<std::string_view, void (*)(std::string_view)> kDecoders = {
      {"SignIn", Decode<api::Credentials>},
      {"CompleteSetup", Decode<api::Credentials>},
      {"Connect", Decode<api::ConnectRequest>},
      {"CreateRouterProfile", Decode<corvane::models::RouterProfile>},
      {"UpdateRouterProfile", Decode<corvane::models::RouterProfile>},
      {"ConfirmSshHostKey", Decode<api::SshHostKeyRequest>},
      {"CreateHotspotAdmin", Decode<api::HotspotAdminRequest>},
      {"SetupHotspot", Decode<corvane::routeros::HotspotSetupConfig>},
      {"UpdateHotspotServer", Decode<corvane::routeros::AttributeMap>},
      {"SetSSID", Decode<api::SsidRequest>},
      {"CreateProfile", DecodeProfile},
      {"UpdateProfile", DecodeProfile},
      {"SetCurrency", Decode<api::CurrencyRequest>},
      {"SetPrintSettings", Decode<api::PrintSettingsRequest>},
      {"GenerateVouchers", Decode<api::GenerateRequest>},
      {"BulkDeleteVouchers", Decode<api::VoucherNames>},
      {"CreateScript", Decode<api::AddScriptRequest>},
      {"FixRouterCheck", Decode<api::RouterFixRequest>},
      {"ChangePassword", Decode<api::ChangePasswordRequest>},
      {"InstallUpdate", Decode<api::InstallRequest>},
      {"AddOperator", Decode<api::OperatorChange>},
      {"UpdateOperator", Decode<api::OperatorChange>},
  };
  return kDecoders;
}

// What one reading of the connection produced, for comparing two readings.
struct Reading {
  std::vector<api::HttpRequest> requests;
  std::optional<int> refusal;  // the status a failed read was answered with

  // The same requests; the refusal is not compared (see the top of the file).
  bool operator==(const Reading& other) const {
    if (requests.size() != other.requests.size()) return false;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const api::HttpRequest& a = requests[i];
      const api::HttpRequest& b = other.requests[i];
      if (a.method != b.method || a.target != b.target || a.headers != b.headers ||
          a.body != b.body || a.websocket_upgrade != b.websocket_upgrade) {
        return false;
      }
    }
    return true;
  }

  // For the report of a difference.
  std::string Show() const {
    std::string out;
    for (const api::HttpRequest& r : requests) {
      out += "  " + r.method + " " + r.target + ", " + std::to_string(r.headers.size()) +
             " header(s), body of " + std::to_string(r.body.size()) + "\n";
    }
    out += "  ended " + (refusal ? "with " + std::to_string(*refusal) : std::string("unanswered"));
    return out;
  }
};

// The server's state, made once: a database in a directory of its own, the
// Handler without a router, the front door and the production handler.
class Server {
 public:
  Server() {
    char dir[] = "/tmp/corvane-fuzz-http-XXXXXX";
    FUZZ_CHECK(::mkdtemp(dir) != nullptr);
    dir_ = dir;
    auto paths = db::DataPathsIn(dir_ + "/data");
    FUZZ_CHECK(paths.has_value());
    auto opened = db::Init(*paths);
    FUZZ_CHECK(opened.has_value());
    db_ = std::move(*opened);
    // The fuzzer's rows need no durability; syncing each would slow every run.
    db_->Sql().exec("PRAGMA synchronous = OFF");
    handler_ = api::NewHandler(io_.get_executor(), *db_, {.machine_name = std::string("fuzzbox")});
    router_ = api::NewRouter(*handler_);
    serve_ = app::WithSPA(*router_);
    table_ = api::NewApiRouteTable();
    for (const auto& [name, decode] : BodyDecoders()) {
      bool known = false;
      for (const api::Route& route : api::ApiRoutes()) known = known || route.name == name;
      FUZZ_CHECK(known);
    }
  }

  ~Server() {
    serve_ = nullptr;
    router_.reset();
    handler_.reset();
    db_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Run(std::size_t read_size, std::uint8_t flags, std::string_view bytes) {
    app::ServerOptions options;
    if ((flags & 2) != 0) {
      options.body_limit = 64;
      options.header_limit = 256;
    }
    Reading whole;
    Spawn(Read(bytes, bytes.size() + 1, options, whole));
    Reading cut;
    Spawn(Read(bytes, read_size, options, cut));
    if (!(whole == cut)) {
      std::fprintf(stderr, "read at once:\n%s\nread %zu bytes at a time:\n%s\n",
                   whole.Show().c_str(), read_size, cut.Show().c_str());
    }
    FUZZ_CHECK(whole == cut);

    const std::string peer = (flags & 1) != 0 ? "127.0.0.1" : "192.0.2.7";
    for (api::HttpRequest& req : cut.requests) {
      req.peer = peer;
      Spawn(Handle(req));
    }
  }

 private:
  void Spawn(asio::awaitable<void> task) {
    bool finished = false;
    asio::co_spawn(io_, std::move(task), [&finished](const std::exception_ptr& e) {
      FUZZ_CHECK(!e);
      finished = true;
    });
    io_.restart();
    io_.run();
    FUZZ_CHECK(finished);
  }

  // Reads requests from `bytes` as a connection delivers them, `read_size`
  // bytes at a time, until the reading fails or a request does not keep the
  // connection open.
  asio::awaitable<void> Read(std::string_view bytes, std::size_t read_size,
                             const app::ServerOptions& options, Reading& out) {
    beast::test::stream connection(io_);
    connection.append(bytes);
    connection.read_size(read_size);
    connection.close_remote();
    beast::flat_buffer buffer;
    for (;;) {
      app::RequestParser parser;
      const beast::error_code ec =
          co_await app::ReadRequest(connection, buffer, parser, options, [] {});
      if (ec) {
        if (std::optional<api::HttpResponse> refusal = app::RefusalFor(ec)) {
          const int status = refusal->status;
          FUZZ_CHECK(status == 400 || status == 413 || status == 431);
          CheckAnswer(*refusal);
          out.refusal = status;
        }
        co_return;
      }
      auto raw = parser.release();
      const bool keep_alive = raw.keep_alive();
      out.requests.push_back(app::ToRequest(raw));
      // An upgrade that is answered leaves HTTP behind; the rest would be frames.
      if (!keep_alive || out.requests.back().websocket_upgrade) co_return;
    }
  }

  asio::awaitable<void> Handle(api::HttpRequest& req) {
    const api::RouteMatch match = table_.Match(req.method, req.path);
    bool run = true;
    if (match.kind == api::RouteMatch::kFound) {
      const std::string_view name = api::ApiRoutes()[static_cast<std::size_t>(match.route)].name;
      if (const auto it = BodyDecoders().find(name); it != BodyDecoders().end()) {
        it->second(req.body);
      }
      run = RunsEndpoint(name);
    }
    if (!run) co_return;
    api::HttpResponse res = co_await serve_(req);
    CheckAnswer(res);
  }

  static void CheckAnswer(const api::HttpResponse& res) {
    FUZZ_CHECK(res.status >= 100 && res.status <= 599);
    for (const auto& [name, value] : res.headers) {
      FUZZ_CHECK(!name.empty() && !fuzz::HasControlCharacter(name));
      FUZZ_CHECK(!fuzz::HasControlCharacter(value));
    }
    for (const auto& [name, value] : res.fixed_headers) {
      FUZZ_CHECK(!name.empty() && !fuzz::HasControlCharacter(name));
      FUZZ_CHECK(!fuzz::HasControlCharacter(value));
    }
    if (!res.Header("Content-Type").starts_with("application/json")) return;
    const std::string_view body = res.has_static_body ? res.static_body : res.body;
    const bool result = res.status < 400;
    boost::json::parse_options lenient;
    lenient.allow_invalid_utf8 = !result;
    boost::system::error_code ec;
    (void)boost::json::parse(body, ec, {}, lenient);
    FUZZ_CHECK(!ec);
    if (result) FUZZ_CHECK(fuzz::IsValidUtf8(body));
  }

  asio::io_context io_;
  std::string dir_;
  std::unique_ptr<db::Database> db_;
  std::unique_ptr<api::Handler> handler_;
  std::unique_ptr<api::Router> router_;
  app::RequestHandler serve_;
  api::RouteTable table_;
};

Server* server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  server = new Server();
  std::atexit([] { delete server; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t read_size = data[0] < 0xC0 ? (data[0] & 0x3F) + 1u : size;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  server->Run(read_size, data[1], bytes);
  return 0;
}
