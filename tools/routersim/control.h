// The control channel between a test program and a routersim process that hosts
// the simulated router on the program's behalf (`routersim --control-fd N`). It
// lets tests built for another machine (an ARM build running under qemu) steer
// and inspect a simulator that runs natively on the build machine, exactly as
// they would one of their own.
//
// The channel is a connected stream socket. It reuses the router's framing:
// every request is one sentence, [operation, arguments...]; every reply is one
// sentence, ["ok", results...] or ["error", message]. Values are words with a
// leading '=' (an empty word would end the sentence); structured values are
// flattened into them, a count before each list. The first request is "create"
// with the Options, "start" makes it serve; end of stream stops the simulator
// and the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "routersim/simulator.h"
#include "routersim/ssh_console.h"
#include "routersim/wire.h"

namespace routersim::control {

// Blocking sentence I/O over a socket it owns.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  corvane::Status Send(const wire::Sentence& sentence);
  // Waits for the next sentence; an error at end of stream, on a malformed
  // stream or when nothing complete arrived within `timeout_ms` (-1: no limit).
  corvane::Result<wire::Sentence> Receive(int timeout_ms = -1);

 private:
  int fd_;
  wire::SentenceReader reader_;
};

// Appends values to a sentence.
class Writer {
 public:
  explicit Writer(wire::Sentence& out) : out_(out) {}
  Writer& Text(std::string_view value);
  Writer& Number(int64_t value);
  Writer& Flag(bool value) { return Number(value ? 1 : 0); }
  Writer& Entries(const std::vector<Entry>& entries);
  Writer& AttributeList(const Attributes& attrs);
  Writer& Commands(const std::vector<Command>& commands);
  Writer& Sessions(const std::vector<ConsoleSession>& sessions);
  Writer& HostKeys(const std::vector<ConsoleHostKey>& keys);
  Writer& Settings(const Options& options);
  Writer& Clock(const ClockSettings& clock);

 private:
  wire::Sentence& out_;
};

// Reads values back in the order a Writer appended them. A missing or malformed
// value makes ok() false for good; the readers then return empty values.
class Reader {
 public:
  Reader(const wire::Sentence& in, size_t first) : in_(in), next_(first) {}
  std::string Text();
  int64_t Number();
  bool Flag() { return Number() != 0; }
  std::vector<Entry> Entries();
  Attributes AttributeList();
  std::vector<Command> Commands();
  std::vector<ConsoleSession> Sessions();
  std::vector<ConsoleHostKey> HostKeys();
  Options Settings();
  ClockSettings Clock();
  bool ok() const { return ok_; }

 private:
  size_t count();

  const wire::Sentence& in_;
  size_t next_;
  bool ok_ = true;
};

// Serves one controlling program on `fd` until it closes the channel; the exit
// status for the routersim process.
int Serve(int fd);

}  // namespace routersim::control
