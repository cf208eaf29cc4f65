#include "corvane_process.h"

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace corvane::itest {
namespace {

// The stream is closed at the end of the first statement, before chmod makes the file executable
// with mode 0755.
void WriteExecutable(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

std::string ExecutableOf(const RunOptions& run) {
  // An empty executable falls back to CORVANE_BIN, which the build defines.
  return run.executable.empty() ? std::string(CORVANE_BIN) : run.executable;
}

}  // namespace

Sandbox::Sandbox()
    : opened_log_(tools_.File("opened-urls")), inherited_log_(tools_.File("opener-inherited")) {
  WriteExecutable(tools_.path() / "xdg-open",
                  "#!/bin/sh\n"
                  "sockets=$(ls -l /proc/$$/fd | grep -c 'socket:')\n"
                  "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
                  "echo \"$sockets $ignored\" >> '" +
                      inherited_log_ +
                      "'\n"
                      "printf '%s\\n' \"$*\" >> '" +
                      opened_log_ + "'\n");
}

namespace {

// A missing file gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string Sandbox::OpenedUrls() const {
  return ReadAll(opened_log_);
}

std::string Sandbox::OpenerInherited() const {
  return ReadAll(inherited_log_);
}

testing::ProcessOptions Sandbox::Options(const RunOptions& run) const {
  testing::ProcessOptions options;
  options.args = run.args;
  options.env["HOME"] = home().string();
  // Without the stand-in, PATH names only an empty directory, so no real
  // opener can be found either.
  options.env["PATH"] =
      run.browser_opener ? tools_.path().string() + ":/usr/bin:/bin" : empty_.path().string();
  options.env["APP_ENV"] =
      run.development ? std::optional<std::string>("development") : std::optional<std::string>();
  // Applied last, so a variable given in run.env overrides HOME, PATH and APP_ENV set above.
  for (const auto& [name, value] : run.env) options.env[name] = value;
  options.stdin_text = run.stdin_text;
  return options;
}

Result<testing::Process> RunToExit(const Sandbox& sandbox, const RunOptions& run,
                                   std::chrono::milliseconds limit) {
  auto process = testing::Process::Start(ExecutableOf(run), sandbox.Options(run));
  if (!process) return process.error();
  // A process that does not exit within limit becomes an error carrying its stderr so far.
  if (!process->Wait(limit)) {
    return Error{"corvane did not exit; stderr so far: " + process->Stderr()};
  }
  return process;
}

Result<testing::Process> Launch(const Sandbox& sandbox, const RunOptions& run) {
  return testing::Process::Start(ExecutableOf(run), sandbox.Options(run));
}

Result<std::unique_ptr<Server>> Server::Start(const Sandbox& sandbox, const RunOptions& run) {
  auto process = testing::Process::Start(ExecutableOf(run), sandbox.Options(run));
  if (!process) return process.error();
  // Group 1 is the whole line, 2 the address in it, 3 the port.
  static const std::regex kStartLine(
      R"re((?:^|\n)(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Server starting on )re"
      R"re((https?://(?:localhost|[0-9.]+|\[[0-9a-f:]+\]):(\d+)))\n)re");
  std::smatch match;
  const bool started = process->WaitForStderr(
      [&](const std::string& err) { return std::regex_search(err, match, kStartLine); },
      kStartLimit);
  if (!started) return Error{"no start line; stderr: " + process->Stderr()};
  const std::string line = match[1].str();
  std::string url = match[2].str();
  const int port = std::stoi(match[3].str());
  return std::unique_ptr<Server>(new Server(std::move(*process), port, std::move(url), line));
}

}  // namespace corvane::itest
