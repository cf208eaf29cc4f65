/*
 * Runs the add-operator command: checks name and role, reads the password from a hidden prompt or
 * standard input, checks it, then opens the database, hashes the password and stores the operator.
 * Each failure prints one prefixed line to standard error and yields exit status 1.
 */
#include "app/operator_command.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "auth/operators.h"
#include "auth/password_hash.h"
#include "auth/sessions.h"
#include "db/db.h"

namespace corvane::app {
namespace {

// Echo stays off for as long as this lives.
class NoEcho {
 public:
  // When standard input is no terminal, tcgetattr fails, active_ stays false and the terminal is
  // never touched; TCSAFLUSH also drops input typed but not yet read.
  NoEcho() : active_(::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!active_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~NoEcho() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  termios saved_{};
  bool active_;
};

std::optional<std::string> ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  // Drops one trailing carriage return, so a CRLF line gives the same password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> Prompt(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
  std::optional<std::string> line;
  {
    NoEcho quiet;
    // The block ends NoEcho, restoring echo, before the newline stands in for the one typed
    // unseen.
    line = ReadLine();
  }
  std::fputs("\n", stderr);
  return line;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "add-operator: %s\n", message.c_str());
  return 1;
}

}  // namespace

int AddOperatorCommand(const CommandLine& cmd, const db::DataPaths& paths) {
  if (Status st = auth::CheckOperatorName(cmd.name); !st) {
    return Fail(cmd.name.empty() ? "-name is required" : st.error().message);
  }
  const std::optional<auth::Role> role = auth::ParseRole(cmd.role);
  if (!role) return Fail("-role must be admin or seller");

  std::optional<std::string> password;
  if (::isatty(STDIN_FILENO) != 0) {
    password = Prompt("Password: ");
    const std::optional<std::string> again = Prompt("Password again: ");
    if (password && again && *password != *again) return Fail("the passwords differ");
  } else {
    password = ReadLine();
  }
  if (!password) return Fail("no password given");
  if (Status st = auth::CheckOperatorPassword(*password); !st) return Fail(st.error().message);

  // The password is checked before the database is opened, so a rejected one touches no data.
  auto db = db::Init(paths);
  if (!db) return Fail(db.error().message);
  auto hash = auth::HashPassword(*password);
  if (!hash) return Fail(hash.error().message);
  auto op = auth::AddOperator(**db, cmd.name, *role, *hash, auth::UnixNow());
  if (!op) return Fail(op.error().message);
  std::printf("Operator %s added as %s.\n", op->name.c_str(),
              std::string(auth::RoleName(op->role)).c_str());
  return 0;
}

}  // namespace corvane::app
