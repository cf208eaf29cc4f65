// The routersim side of the control channel: one simulator, steered by requests.
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "routersim/control.h"

namespace routersim::control {
namespace {

// Only 1 means reset; 0 and any other number mean close.
Drop dropFrom(int64_t how) {
  return how == 1 ? Drop::kReset : Drop::kClose;
}

// Each reads the request's arguments and appends the results; a bad argument
// shows in the Reader, and the simulator is left alone then.
using Handler = std::function<void(Simulator&, Reader&, Writer&)>;
using ConsoleHandler = std::function<void(SshConsole&, Reader&, Writer&)>;

// Built once on first use. Each handler reads all its arguments before acting and acts only when
// the Reader is still ok, so bad arguments leave the simulator untouched and answer() turns them
// into an error reply. Trailing extra words are ignored, because nothing checks that the Reader
// consumed the whole request.
const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"commands", [](Simulator& sim, Reader&, Writer& out) { out.Commands(sim.Commands()); }},
      {"all-commands",
       [](Simulator& sim, Reader&, Writer& out) { out.Commands(sim.AllCommands()); }},
      {"clear-commands", [](Simulator& sim, Reader&, Writer&) { sim.ClearCommands(); }},
      {"drop-on-command",
       [](Simulator& sim, Reader& in, Writer&) {
         // Both arguments are read before the ok() check, so a failure in either one blocks the
         // call.
         const auto nth = static_cast<int>(in.Number());
         const Drop how = dropFrom(in.Number());
         if (in.ok()) sim.DropOnCommand(nth, how);
       }},
      {"drop-on-path",
       [](Simulator& sim, Reader& in, Writer&) {
         std::string path = in.Text();
         const Drop how = dropFrom(in.Number());
         const auto times = static_cast<int>(in.Number());
         if (in.ok()) sim.DropOnPath(std::move(path), how, times);
       }},
      {"fatal-on-path",
       [](Simulator& sim, Reader& in, Writer&) {
         std::string path = in.Text();
         std::string message = in.Text();
         if (in.ok()) sim.FatalOnPath(std::move(path), std::move(message));
       }},
      {"trap-on-path",
       [](Simulator& sim, Reader& in, Writer&) {
         std::string path = in.Text();
         std::string message = in.Text();
         if (in.ok()) sim.TrapOnPath(std::move(path), std::move(message));
       }},
      {"trap-on-command",
       [](Simulator& sim, Reader& in, Writer&) {
         const auto nth = static_cast<int>(in.Number());
         std::string message = in.Text();
         if (in.ok()) sim.TrapOnCommand(nth, std::move(message));
       }},
      {"reply-delay",
       [](Simulator& sim, Reader& in, Writer&) {
         const std::chrono::milliseconds delay(in.Number());
         if (in.ok()) sim.SetReplyDelay(delay);
       }},
      {"round-trip",
       [](Simulator& sim, Reader& in, Writer&) {
         const std::chrono::milliseconds rtt(in.Number());
         const std::chrono::milliseconds jitter(in.Number());
         if (in.ok()) sim.SetRoundTrip(rtt, jitter);
       }},
      {"out-of-order",
       [](Simulator& sim, Reader& in, Writer&) {
         const bool out_of_order = in.Flag();
         if (in.ok()) sim.SetOutOfOrder(out_of_order);
       }},
      {"silent",
       [](Simulator& sim, Reader& in, Writer&) {
         const bool silent = in.Flag();
         if (in.ok()) sim.SetSilent(silent);
       }},
      {"clear-faults", [](Simulator& sim, Reader&, Writer&) { sim.ClearFaults(); }},
      {"drop-all",
       [](Simulator& sim, Reader& in, Writer&) {
         const Drop how = dropFrom(in.Number());
         if (in.ok()) sim.DropAllConnections(how);
       }},
      {"active-connections",
       [](Simulator& sim, Reader&, Writer& out) { out.Number(sim.ActiveConnections()); }},
      {"certificate-pem",
       [](Simulator& sim, Reader&, Writer& out) { out.Text(sim.CertificatePem()); }},
      // Whether it worked, then why not.
      {"renew-certificate",
       [](Simulator& sim, Reader&, Writer& out) {
         // The reply is always two values, success first and then the message, which is empty on
         // success.
         const corvane::Status st = sim.RenewCertificate();
         out.Flag(static_cast<bool>(st)).Text(st ? "" : st.error().message);
       }},
      {"table",
       [](Simulator& sim, Reader& in, Writer& out) {
         const std::string menu = in.Text();
         // When the menu argument is bad, nothing is appended and answer() sends an error instead.
         if (in.ok()) out.Entries(sim.Table(menu));
       }},
      {"add",
       [](Simulator& sim, Reader& in, Writer& out) {
         const std::string menu = in.Text();
         const Attributes attrs = in.AttributeList();
         if (in.ok()) out.Text(sim.Add(menu, attrs));
       }},
      {"set",
       [](Simulator& sim, Reader& in, Writer& out) {
         const std::string menu = in.Text();
         const std::string id = in.Text();
         const Attributes attrs = in.AttributeList();
         if (in.ok()) out.Flag(sim.Set(menu, id, attrs));
       }},
      {"remove",
       [](Simulator& sim, Reader& in, Writer& out) {
         const std::string menu = in.Text();
         const std::string id = in.Text();
         if (in.ok()) out.Flag(sim.Remove(menu, id));
       }},
      {"clear",
       [](Simulator& sim, Reader& in, Writer&) {
         const std::string menu = in.Text();
         if (in.ok()) sim.Clear(menu);
       }},
      {"live-traffic",
       [](Simulator& sim, Reader& in, Writer&) {
         const bool enabled = in.Flag();
         if (in.ok()) sim.SetLiveTraffic(enabled);
       }},
      // The refusal's text, empty when the settings took.
      {"set-clock",
       [](Simulator& sim, Reader& in, Writer& out) {
         // Bad clock arguments return before the simulator is touched. On success the reply is one
         // empty text, otherwise the refusal's message.
         const ClockSettings clock = in.Clock();
         if (!in.ok()) return;
         const corvane::Status st = sim.SetClock(clock);
         out.Text(st ? std::string() : st.error().message);
       }},
      {"clock", [](Simulator& sim, Reader&, Writer& out) { out.Clock(sim.Clock()); }},
      {"send-empty",
       [](Simulator& sim, Reader& in, Writer&) {
         const bool enabled = in.Flag();
         if (in.ok()) sim.SetSendEmpty(enabled);
       }},
  };
  return table;
}

// Console operations sit in a separate table because they act on sim->Console(). They are looked
// up only after the main table misses.
const std::map<std::string, ConsoleHandler, std::less<>>& consoleHandlers() {
  static const std::map<std::string, ConsoleHandler, std::less<>> table = {
      {"console-alternate-keys",
       [](SshConsole& console, Reader& in, Writer&) {
         const bool alternate = in.Flag();
         if (in.ok()) console.UseAlternateHostKeys(alternate);
       }},
      {"console-hold-input",
       [](SshConsole& console, Reader& in, Writer&) {
         const bool hold = in.Flag();
         if (in.ok()) console.HoldInput(hold);
       }},
      {"console-host-keys",
       [](SshConsole& console, Reader&, Writer& out) { out.HostKeys(console.HostKeys()); }},
      {"console-received",
       [](SshConsole& console, Reader&, Writer& out) { out.Text(console.Received()); }},
      {"console-sessions",
       [](SshConsole& console, Reader&, Writer& out) { out.Sessions(console.Sessions()); }},
      {"console-active-connections",
       [](SshConsole& console, Reader&, Writer& out) { out.Number(console.ActiveConnections()); }},
  };
  return table;
}

// Runs one request; the reply sentence.
wire::Sentence answer(std::unique_ptr<Simulator>& sim, const wire::Sentence& request) {
  wire::Sentence reply{"ok"};
  Writer out(reply);
  Reader in(request, 1);
  const std::string& op = request.front();
  std::optional<std::string> error;
  if (op == "create") {
    // The settings are read before the existing-simulator check, so ok() still reflects the
    // arguments either way.
    const Options options = in.Settings();
    if (sim) {
      error = "simulator already created";
    } else if (in.ok()) {
      sim = std::make_unique<Simulator>(options);
    }
  } else if (!sim) {
    error = "simulator not created";
  } else if (op == "start") {
    if (corvane::Status st = sim->Start(); !st) {
      error = st.error().message;
    } else {
      const SshConsole* console = sim->Console();
      // The reply is the simulator's port, its address, whether a console exists, and the
      // console's port (0 when there is none).
      out.Number(sim->port()).Text(sim->address());
      out.Flag(console != nullptr).Number(console != nullptr ? console->port() : 0);
    }
  } else if (auto it = handlers().find(op); it != handlers().end()) {
    it->second(*sim, in, out);
  } else if (auto cit = consoleHandlers().find(op); cit == consoleHandlers().end()) {
    error = "unknown operation " + op;
  } else if (sim->Console() == nullptr) {
    error = "the simulator serves no SSH console";
  } else {
    cit->second(*sim->Console(), in, out);
  }
  // Runs after every branch, so any handler that hit a bad argument is reported even though it
  // appended nothing.
  if (!error && !in.ok()) error = "bad arguments for " + op;
  if (error) {
    wire::Sentence refusal{"error"};
    Writer(refusal).Text(*error);
    return refusal;
  }
  return reply;
}

}  // namespace

// Requests and replies strictly alternate, with no receive timeout. The exit status is 0 only for
// the exact "end of stream" error that Channel::Receive produces; any other failure is reported on
// stderr and exits 1. The unique_ptr destroys the simulator on every return.
int Serve(int fd) {
  Channel channel(fd);
  std::unique_ptr<Simulator> sim;
  for (;;) {
    corvane::Result<wire::Sentence> request = channel.Receive();
    if (!request) {
      // The controlling program closing the channel is the normal way to stop.
      if (request.error().message == "end of stream") return 0;
      std::fprintf(stderr, "routersim: control channel: %s\n", request.error().message.c_str());
      return 1;
    }
    // An empty sentence gets no reply, since answer() reads request.front().
    if (request->empty()) continue;
    if (corvane::Status st = channel.Send(answer(sim, *request)); !st) {
      std::fprintf(stderr, "routersim: control channel: %s\n", st.error().message.c_str());
      return 1;
    }
  }
}

}  // namespace routersim::control
