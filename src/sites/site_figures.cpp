/*
 * Reads a site's overview figures in the background and lets several waiters share one read.
 * StartFiguresRead reuses the site's pending read or spawns ReadFigures, which updates the site's
 * figures, clears the pending slot and raises the read's Done signal; AwaitFigures waits for that
 * signal up to a deadline. The router check is rerun only when the counts were read and the
 * previous check result is missing or older than kCheckKeptFor.
 */
#include "sites/site_figures.h"

#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "router_check/check.h"
#include "routeros/client.h"
#include "routeros/hotspot_counts.h"

namespace corvane::sites {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// One error finding decides at once; any other finding makes it a warning, and no findings leave
// "ok".
std::string WorstFinding(const std::vector<router_check::Finding>& findings) {
  std::string worst = "ok";
  for (const router_check::Finding& f : findings) {
    if (f.level == router_check::Level::kError) return "error";
    worst = "warning";
  }
  return worst;
}

// Reads the counts, and the check when the last one is old; keeps what it
// could not read as it was.
asio::awaitable<void> ReadFigures(std::shared_ptr<Site> site, std::shared_ptr<FiguresRead> read) {
  routeros::Client& client = *site->Client();
  // Starting from a copy of the current figures keeps the old values of anything this read fails
  // to get.
  SiteFigures figures = site->Figures();
  auto counts = co_await routeros::ReadHotspotCounts(client);
  if (counts) {
    figures.vouchers = counts->users;
    figures.online = counts->active;
  } else {
    Log("site " + site->Name() + " figures: " + counts.error().message);
  }
  const SteadyClock::time_point now = SteadyClock::now();
  // A failed counts read also skips the check, so a router that is not answering is not asked
  // twice.
  if (counts && (!figures.check || now - figures.check_read >= kCheckKeptFor)) {
    auto report = co_await router_check::RunCheck(client);
    if (report) {
      figures.check = WorstFinding(report->findings);
      figures.check_read = SteadyClock::now();
    }
  }
  // The read times move only when the counts were read, so they tell when the figures last came
  // from the router.
  if (counts) {
    figures.read_at = std::chrono::system_clock::now();
    figures.read_steady = SteadyClock::now();
  }
  site->SetFigures(std::move(figures));
  // The slot is cleared only if it still holds this read, so a newer read started meanwhile stays
  // pending.
  if (site->PendingFigures() == read) site->PendingFigures().reset();
  read->Done().Raise();
}

}  // namespace

std::shared_ptr<FiguresRead> StartFiguresRead(const std::shared_ptr<Site>& site) {
  // A read already under way is joined instead of asking the router again.
  if (std::shared_ptr<FiguresRead> read = site->PendingFigures()) return read;
  const auto& ex = site->Executor();
  auto read = std::make_shared<FiguresRead>(ex);
  site->PendingFigures() = read;
  // If ReadFigures ends by an exception, the handler still clears the slot and raises Done, so no
  // waiter waits past its deadline for a read that will never finish.
  asio::co_spawn(ex, ReadFigures(site, read), [site, read](const std::exception_ptr& e) {
    if (!e) return;
    Log("site " + site->Name() + " figures: ended by an unexpected error");
    if (site->PendingFigures() == read) site->PendingFigures().reset();
    read->Done().Raise();
  });
  return read;
}

asio::awaitable<bool> AwaitFigures(std::shared_ptr<FiguresRead> read,
                                   SteadyClock::time_point deadline) {
  // With Done already raised no timer is made; otherwise whichever of the signal and the deadline
  // comes first ends the wait.
  if (!read->Done().raised()) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await (read->Done().Wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  }
  // True only when the read finished; a timeout returns false while the read continues in the
  // background.
  co_return read->Done().raised();
}

}  // namespace corvane::sites
