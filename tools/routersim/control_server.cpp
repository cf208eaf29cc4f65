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

Drop dropFrom(int64_t how) {
  return how == 1 ? Drop::kReset : Drop::kClose;
}

// Reads the request's arguments and appends the results; the console ones fail
// when the simulator has no console.
using Handler = std::function<std::optional<std::string>(Simulator&, Reader&, Writer&)>;

std::optional<std::string> noConsole() {
  return std::string("the simulator serves no SSH console");
}

const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"commands",
       [](Simulator& sim, Reader&, Writer& out) {
         out.Commands(sim.Commands());
         return std::optional<std::string>();
       }},
      {"all-commands",
       [](Simulator& sim, Reader&, Writer& out) {
         out.Commands(sim.AllCommands());
         return std::optional<std::string>();
       }},
      {"clear-commands",
       [](Simulator& sim, Reader&, Writer&) {
         sim.ClearCommands();
         return std::optional<std::string>();
       }},
      {"drop-on-command",
       [](Simulator& sim, Reader& in, Writer&) {
         const auto nth = static_cast<int>(in.Number());
         const Drop how = dropFrom(in.Number());
         if (in.ok()) sim.DropOnCommand(nth, how);
         return std::optional<std::string>();
       }},
      {"drop-on-path",
       [](Simulator& sim, Reader& in, Writer&) {
         std::string path = in.Text();
         const Drop how = dropFrom(in.Number());
         const auto times = static_cast<int>(in.Number());
         if (in.ok()) sim.DropOnPath(std::move(path), how, times);
         return std::optional<std::string>();
       }},
      {"fatal-on-path",
       [](Simulator& sim, Reader& in, Writer&) {
         std::string path = in.Text();
         std::string message = in.Text();
         if (in.ok()) sim.FatalOnPath(std::move(path), std::move(message));
         return std::optional<std::string>();
       }},
      {"trap-on-path",
       [](Simulator& sim, Reader& in, Writer&) {
         std::string path = in.Text();
         std::string message = in.Text();
         if (in.ok()) sim.TrapOnPath(std::move(path), std::move(message));
         return std::optional<std::string>();
       }},
      {"reply-delay",
       [](Simulator& sim, Reader& in, Writer&) {
         const std::chrono::milliseconds delay(in.Number());
         if (in.ok()) sim.SetReplyDelay(delay);
         return std::optional<std::string>();
       }},
      {"silent",
       [](Simulator& sim, Reader& in, Writer&) {
         const bool silent = in.Flag();
         if (in.ok()) sim.SetSilent(silent);
         return std::optional<std::string>();
       }},
      {"clear-faults",
       [](Simulator& sim, Reader&, Writer&) {
         sim.ClearFaults();
         return std::optional<std::string>();
       }},
      {"drop-all",
       [](Simulator& sim, Reader& in, Writer&) {
         const Drop how = dropFrom(in.Number());
         if (in.ok()) sim.DropAllConnections(how);
         return std::optional<std::string>();
       }},
      {"active-connections",
       [](Simulator& sim, Reader&, Writer& out) {
         out.Number(sim.ActiveConnections());
         return std::optional<std::string>();
       }},
      {"table",
       [](Simulator& sim, Reader& in, Writer& out) {
         const std::string menu = in.Text();
         if (in.ok()) out.Entries(sim.Table(menu));
         return std::optional<std::string>();
       }},
      {"add",
       [](Simulator& sim, Reader& in, Writer& out) {
         const std::string menu = in.Text();
         const Attributes attrs = in.AttributeList();
         if (in.ok()) out.Text(sim.Add(menu, attrs));
         return std::optional<std::string>();
       }},
      {"set",
       [](Simulator& sim, Reader& in, Writer& out) {
         const std::string menu = in.Text();
         const std::string id = in.Text();
         const Attributes attrs = in.AttributeList();
         if (in.ok()) out.Flag(sim.Set(menu, id, attrs));
         return std::optional<std::string>();
       }},
      {"remove",
       [](Simulator& sim, Reader& in, Writer& out) {
         const std::string menu = in.Text();
         const std::string id = in.Text();
         if (in.ok()) out.Flag(sim.Remove(menu, id));
         return std::optional<std::string>();
       }},
      {"clear",
       [](Simulator& sim, Reader& in, Writer&) {
         const std::string menu = in.Text();
         if (in.ok()) sim.Clear(menu);
         return std::optional<std::string>();
       }},
      {"live-traffic",
       [](Simulator& sim, Reader& in, Writer&) {
         const bool enabled = in.Flag();
         if (in.ok()) sim.SetLiveTraffic(enabled);
         return std::optional<std::string>();
       }},
      {"send-empty",
       [](Simulator& sim, Reader& in, Writer&) {
         const bool enabled = in.Flag();
         if (in.ok()) sim.SetSendEmpty(enabled);
         return std::optional<std::string>();
       }},
      {"console-alternate-keys",
       [](Simulator& sim, Reader& in, Writer&) {
         if (sim.Console() == nullptr) return noConsole();
         const bool alternate = in.Flag();
         if (in.ok()) sim.Console()->UseAlternateHostKeys(alternate);
         return std::optional<std::string>();
       }},
      {"console-host-keys",
       [](Simulator& sim, Reader&, Writer& out) {
         if (sim.Console() == nullptr) return noConsole();
         out.HostKeys(sim.Console()->HostKeys());
         return std::optional<std::string>();
       }},
      {"console-received",
       [](Simulator& sim, Reader&, Writer& out) {
         if (sim.Console() == nullptr) return noConsole();
         out.Text(sim.Console()->Received());
         return std::optional<std::string>();
       }},
      {"console-sessions",
       [](Simulator& sim, Reader&, Writer& out) {
         if (sim.Console() == nullptr) return noConsole();
         out.Sessions(sim.Console()->Sessions());
         return std::optional<std::string>();
       }},
      {"console-active-connections",
       [](Simulator& sim, Reader&, Writer& out) {
         if (sim.Console() == nullptr) return noConsole();
         out.Number(sim.Console()->ActiveConnections());
         return std::optional<std::string>();
       }},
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
      out.Number(sim->port()).Text(sim->address());
      out.Flag(console != nullptr).Number(console != nullptr ? console->port() : 0);
    }
  } else if (auto it = handlers().find(op); it == handlers().end()) {
    error = "unknown operation " + op;
  } else {
    error = it->second(*sim, in, out);
  }
  if (!error && !in.ok()) error = "bad arguments for " + op;
  if (error) {
    wire::Sentence refusal{"error"};
    Writer(refusal).Text(*error);
    return refusal;
  }
  return reply;
}

}  // namespace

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
    if (request->empty()) continue;
    if (corvane::Status st = channel.Send(answer(sim, *request)); !st) {
      std::fprintf(stderr, "routersim: control channel: %s\n", st.error().message.c_str());
      return 1;
    }
  }
}

}  // namespace routersim::control
