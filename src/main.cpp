// corvane: turns a RouterOS router into a voucher-sold Wi-Fi hotspot, run from
// a browser. This file only wires the parts together.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "api/handler.h"
#include "api/router.h"
#include "app/backup_command.h"
#include "app/flags.h"
#include "app/http_server.h"
#include "app/known_hosts_import.h"
#include "app/operator_command.h"
#include "app/serving.h"
#include "app/startup.h"
#include "app/tls_setup.h"
#include "auth/host_allowlist.h"
#include "auth/operators.h"
#include "auth/sessions.h"
#include "common/heap.h"
#include "common/log.h"
#include "db/data_dir_lock.h"
#include "db/data_paths.h"
#include "db/db.h"
#include "web/embedded_files.h"

namespace asio = boost::asio;
using namespace corvane;

namespace {

constexpr int kFirstPort = 8000;

bool DevelopmentServing() {
  const char* env = std::getenv("APP_ENV");
  return env != nullptr && std::string_view(env) == "development";
}

// The data directory named on the command line, or else the one under $HOME.
Result<db::DataPaths> ResolveDataPaths(const app::CommandLine& cmd) {
  if (!cmd.data_dir.empty()) return db::DataPathsIn(cmd.data_dir);
  auto dir = db::DefaultDataDir();
  if (!dir) return dir.error();
  return db::DataPathsIn(*dir);
}

// With no operator yet, only the local admin could use the server: the log
// says how to create the first admin, from a browser or from the terminal.
void AnnounceFirstAdmin(api::Handler& handler, const std::string& url) {
  auto count = auth::CountOperators(handler.db());
  if (!count || *count > 0) return;
  const std::string token = handler.Setup().Issue(auth::UnixNow());
  Log("No operator exists yet. Create the first admin within the hour at " + url + "/#/setup/" +
      token + " or on this machine with: corvane -action add-operator -name NAME");
}

}  // namespace

int main(int argc, char** argv) {
  TuneHeap();
  // The local zone is read once, at start: with TZ unset, the C library checks
  // /etc/localtime again on every conversion, once per voucher of a listing.
  setenv("TZ", ":/etc/localtime", /*overwrite=*/0);
  std::signal(SIGPIPE, SIG_IGN);
  // Children (the browser opener, a newer executable) are never waited for.
  std::signal(SIGCHLD, SIG_IGN);

  auto parsed = app::ParseFlags(argc, argv);
  if (auto* exit = std::get_if<app::FlagExit>(&parsed)) {
    std::fputs(exit->output.c_str(), stderr);
    return exit->status;
  }
  const auto& cmd = std::get<app::CommandLine>(parsed);

  const bool refresh = cmd.action == "refresh";
  auto paths = ResolveDataPaths(cmd);
  if (!paths) Fatal((refresh ? "refresh failed: " : "failed to init db: ") + paths.error().message);

  if (cmd.action == "backup") return app::BackupCommand(cmd, *paths);
  if (cmd.action == "restore") return app::RestoreCommand(cmd, *paths);

  const bool serving = cmd.action != "add-operator" && !refresh;
  auto listen_address = app::ParseListenAddress(cmd.listen);
  auto allowed_origins = auth::SplitOriginList(cmd.allowed_origins);
  std::optional<app::TlsChoice> tls_choice;
  std::optional<app::TlsServing> tls;
  if (serving) {
    if (!listen_address) Fatal(listen_address.error().message);
    if (!allowed_origins) Fatal(allowed_origins.error().message);
    auto choice = app::TlsChoiceFrom(cmd);
    if (!choice) Fatal("failed to set up TLS: " + choice.error().message);
    tls_choice = std::move(*choice);
    // The certificate is made or checked before the directory is shared: two
    // servers starting at once take turns on it with a lock of the directory
    // of their own, which would wait forever behind this process's shared one.
    if (tls_choice->enabled) {
      if (Status st = db::CreateDataDir(paths->data_dir); !st) {
        Fatal("failed to set up TLS: " + st.error().message);
      }
      auto prepared = app::PrepareTls(*tls_choice, *paths);
      if (!prepared) Fatal("failed to set up TLS: " + prepared.error().message);
      tls = std::move(*prepared);
    }
  }

  // Held until the process ends: a restore, which swaps the database file,
  // refuses to run while a server or an action that writes it holds this.
  auto data_dir_lock = db::DataDirLock::Shared(*paths);
  if (!data_dir_lock) {
    Fatal((refresh ? "refresh failed: " : "failed to init db: ") + data_dir_lock.error().message);
  }

  if (cmd.action == "add-operator") return app::AddOperatorCommand(cmd, *paths);

  if (refresh) {
    if (Status st = db::Refresh(*paths); !st) Fatal("refresh failed: " + st.error().message);
    std::puts("Database refreshed successfully.");
    return 0;
  }

  auto db = db::Init(*paths);
  if (!db) Fatal("failed to init db: " + db.error().message);
  // Routers whose host key an older version trusted stay trusted. A failure
  // costs only a confirmation: the terminal asks for the key again.
  if (auto imported = app::ImportKnownHosts(**db, paths->known_hosts); !imported) {
    Log(imported.error().message);
  } else if (imported->found) {
    Log("Pinned " + std::to_string(imported->pinned) + " router SSH host key(s) from " +
        paths->known_hosts + ", now renamed to " + paths->known_hosts + ".imported");
  }

  std::string fingerprint;
  app::ServerOptions server_options;
  server_options.max_connections = static_cast<std::size_t>(cmd.max_connections);
  server_options.max_connections_per_address =
      static_cast<std::size_t>(cmd.max_connections_per_address);
  server_options.max_connections_per_prefix =
      static_cast<std::size_t>(cmd.max_connections_per_prefix);
  server_options.anonymous_idle_timeout = cmd.anonymous_idle;
  server_options.header_timeout = cmd.header_timeout;
  app::FitOpenFileLimit(server_options.max_connections);
  if (tls) {
    server_options.tls = std::move(tls->context);
    fingerprint = std::move(tls->fingerprint);
  }

  asio::io_context io(1);
  const bool development = DevelopmentServing();
  auto handler =
      api::NewHandler(io.get_executor(), **db,
                      {.development = development,
                       .secure_cookies = tls_choice->enabled,
                       .trust_local = cmd.trust_local,
                       .allowed_hosts = auth::SplitHostList(cmd.allowed_hosts),
                       .allowed_origins = *allowed_origins,
                       .machine_name = std::nullopt,
                       .session_limits = {.idle = cmd.session_idle, .max = cmd.session_max},
                       .site_idle = cmd.site_idle,
                       .site_figures_wait = cmd.site_figures_wait,
                       .ssh_setup_timeout = cmd.ssh_setup_timeout,
                       .max_reply_rows = static_cast<std::size_t>(cmd.max_reply_rows)});
  handler->StartSessionUpkeep();
  handler->StartSalesUpkeep(cmd.ledger_sync);
  auto router = api::NewRouter(*handler);

  app::RequestHandler serve;
  if (development) {
    serve = app::WithCORS(*router);
    server_options.decorate = app::AddDevelopmentHeaders;
  } else {
    if (web::FindEmbeddedFile("/index.html") == nullptr) {
      Fatal("failed to sub embed fs: open frontend/dist: file does not exist");
    }
    serve = app::WithSPA(*router);
    server_options.decorate = app::AddHardeningHeaders;
  }

  auto found = app::FindFreePort(io, kFirstPort, *listen_address);
  if (!found) Fatal(found.error().message);
  auto& [port, acceptor] = *found;
  const std::string url = app::ServerUrl(tls_choice->enabled, *listen_address, port);
  Log("Server starting on " + url);
  if (!fingerprint.empty()) Log("TLS certificate SHA-256 fingerprint: " + fingerprint);
  AnnounceFirstAdmin(*handler, url);

  asio::steady_timer browser_delay(io, std::chrono::milliseconds(300));
  if (cmd.open_browser) {
    browser_delay.async_wait([url](const boost::system::error_code& ec) {
      if (!ec) app::OpenBrowser(url);
    });
  }

  asio::co_spawn(io, app::Serve(acceptor, serve, server_options),
                 [](const std::exception_ptr& e, const Status& st) {
                   if (e) Fatal("server error: unexpected exception");
                   Fatal("server error: " + (st ? std::string("stopped") : st.error().message));
                 });
  io.run();
  return 1;
}
