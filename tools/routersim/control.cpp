/*
 * Implements the channel I/O and the flat value encoding declared in control.h. Send writes a
 * whole encoded sentence. Receive first hands out sentences the SentenceReader has already
 * buffered, and touches the socket only when it needs more bytes, so several sentences that arrive
 * in one read come back one per call. Writer and Reader are mirror images: every structured value
 * is flattened field by field in one fixed order, with a count before each list. A field added to
 * one side must therefore be added to the other at the same position. Reader's ok_ latches false
 * on the first bad value.
 */
#include "routersim/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace routersim::control {

// Lists longer than this are a corrupt channel, not data.
constexpr size_t kMaxCount = size_t{1} << 24;

// A negative fd means there is nothing to close.
Channel::~Channel() {
  if (fd_ >= 0) ::close(fd_);
}

// send may write only part of the buffer, so the loop resumes at `sent` until every byte is out. A
// call interrupted by a signal is retried.
corvane::Status Channel::Send(const wire::Sentence& sentence) {
  const std::string bytes = wire::EncodeSentence(sentence);
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a peer that is gone is an error here, not a SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return corvane::Error{std::string("send: ") + std::strerror(errno)};
    sent += static_cast<size_t>(n);
  }
  return {};
}

// The timeout applies to each poll, not to the whole call: every partial read restarts the wait,
// so a peer that trickles bytes can take longer than timeout_ms in total.
corvane::Result<wire::Sentence> Channel::Receive(int timeout_ms) {
  wire::Sentence sentence;
  std::array<char, size_t{64} * 1024> buffer{};
  for (;;) {
    // Buffered data is checked before polling; otherwise a second sentence already read would wait
    // for new bytes that may never come.
    switch (reader_.Next(sentence)) {
      case wire::SentenceReader::Result::kSentence:
        return sentence;
      case wire::SentenceReader::Result::kMalformed:
        return corvane::Error{"malformed sentence"};
      case wire::SentenceReader::Result::kNeedMore:
        break;
    }
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return corvane::Error{std::string("poll: ") + std::strerror(errno)};
    if (ready == 0) return corvane::Error{"no reply within " + std::to_string(timeout_ms) + " ms"};
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return corvane::Error{std::string("read: ") + std::strerror(errno)};
    // Serve in control_server.cpp compares against this exact message to recognise a normal
    // shutdown, so the two texts must stay identical.
    if (n == 0) return corvane::Error{"end of stream"};
    reader_.Feed(buffer.data(), static_cast<size_t>(n));
  }
}

// An empty word ends a sentence, so every value word carries a leading '='.
Writer& Writer::Text(std::string_view value) {
  // For example, "abc" becomes "=abc", and an empty value becomes "=", which is never an empty
  // word.
  std::string word;
  word.reserve(value.size() + 1);
  word.push_back('=');
  word.append(value);
  out_.push_back(std::move(word));
  return *this;
}

// Numbers travel as decimal text; -5 becomes "=-5".
Writer& Writer::Number(int64_t value) {
  return Text(std::to_string(value));
}

// Layout is the count, then name and value in turn: {{"a","1"}} becomes "=1", "=a", "=1".
Writer& Writer::AttributeList(const Attributes& attrs) {
  Number(static_cast<int64_t>(attrs.size()));
  for (const auto& [name, value] : attrs) Text(name).Text(value);
  return *this;
}

Writer& Writer::Entries(const std::vector<Entry>& entries) {
  Number(static_cast<int64_t>(entries.size()));
  for (const Entry& entry : entries) AttributeList(entry.attributes);
  return *this;
}

// Counts are nested: [["/x","y"]] becomes "=1" (commands), "=2" (words), "=/x", "=y".
Writer& Writer::Commands(const std::vector<Command>& commands) {
  Number(static_cast<int64_t>(commands.size()));
  for (const Command& command : commands) {
    Number(static_cast<int64_t>(command.size()));
    for (const std::string& word : command) Text(word);
  }
  return *this;
}

// Each session is eight values in a fixed order, which Reader::Sessions reads back in the same
// order.
Writer& Writer::Sessions(const std::vector<ConsoleSession>& sessions) {
  Number(static_cast<int64_t>(sessions.size()));
  for (const ConsoleSession& s : sessions) {
    Text(s.user).Text(s.term).Number(s.columns).Number(s.rows);
    Number(s.width_pixels).Number(s.height_pixels).Flag(s.shell).Number(s.password_attempts);
  }
  return *this;
}

Writer& Writer::HostKeys(const std::vector<ConsoleHostKey>& keys) {
  Number(static_cast<int64_t>(keys.size()));
  for (const ConsoleHostKey& key : keys) Text(key.type).Text(key.base64);
  return *this;
}

// ssh_port is always written as a presence flag plus a number (0 when absent), so the layout has
// the same width either way. random_seed goes through int64_t, and Reader casts it back to
// uint64_t, so values above INT64_MAX travel as negative numbers and come back unchanged.
// Durations travel as their millisecond counts.
Writer& Writer::Settings(const Options& o) {
  Text(o.address).Number(o.port).Text(o.username).Text(o.password).Flag(o.legacy_login);
  Text(o.cert_file).Text(o.key_file).Number(o.seed_users).Flag(o.live_traffic);
  Flag(o.send_empty).Number(static_cast<int64_t>(o.random_seed)).Text(o.uplink_interface);
  Flag(o.ssh_port.has_value()).Number(o.ssh_port.value_or(0));
  Flag(o.tls_self_signed).Flag(o.tls_without_certificate);
  Clock(o.clock);
  Text(o.serial_number);
  return Number(o.rtt.count()).Number(o.rtt_jitter.count()).Flag(o.out_of_order);
}

Writer& Writer::Clock(const ClockSettings& clock) {
  Text(clock.ros_version).Text(clock.zone).Number(clock.skew.count()).Flag(clock.ntp_enabled);
  return *this;
}

// Fails, and latches the failure, when already failed, past the last word, or when the word lacks
// the '=' marker. Otherwise it strips the marker and advances.
std::string Reader::Text() {
  if (!ok_ || next_ >= in_.size() || !in_[next_].starts_with('=')) {
    ok_ = false;
    return {};
  }
  return in_[next_++].substr(1);
}

// from_chars must consume the whole text, so "12x" or an empty word fails. After any failure the
// result is 0.
int64_t Reader::Number() {
  const std::string text = Text();
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) ok_ = false;
  return ok_ ? value : 0;
}

// Rejects negative counts and counts above 2^24, so the vector constructors below never size a
// list from a corrupt number. On failure it returns 0, and the list readers build empty lists.
size_t Reader::count() {
  const int64_t n = Number();
  if (n < 0 || static_cast<uint64_t>(n) > kMaxCount) ok_ = false;
  return ok_ ? static_cast<size_t>(n) : 0;
}

// The list is sized first and then filled. If a value runs out midway, the remaining entries stay
// empty strings and ok() tells the caller to discard the result.
Attributes Reader::AttributeList() {
  Attributes attrs(count());
  for (auto& [name, value] : attrs) {
    name = Text();
    value = Text();
  }
  return attrs;
}

std::vector<Entry> Reader::Entries() {
  std::vector<Entry> entries(count());
  for (Entry& entry : entries) entry.attributes = AttributeList();
  return entries;
}

// Each command reads its own word count before its words, mirroring Writer::Commands.
std::vector<Command> Reader::Commands() {
  std::vector<Command> commands(count());
  for (Command& command : commands) {
    command.resize(count());
    for (std::string& word : command) word = Text();
  }
  return commands;
}

std::vector<ConsoleSession> Reader::Sessions() {
  std::vector<ConsoleSession> sessions(count());
  for (ConsoleSession& s : sessions) {
    s.user = Text();
    s.term = Text();
    s.columns = static_cast<int>(Number());
    s.rows = static_cast<int>(Number());
    s.width_pixels = static_cast<int>(Number());
    s.height_pixels = static_cast<int>(Number());
    s.shell = Flag();
    s.password_attempts = static_cast<int>(Number());
  }
  return sessions;
}

std::vector<ConsoleHostKey> Reader::HostKeys() {
  std::vector<ConsoleHostKey> keys(count());
  for (ConsoleHostKey& key : keys) {
    key.type = Text();
    key.base64 = Text();
  }
  return keys;
}

// Reads fields in exactly the order Writer::Settings writes them.
Options Reader::Settings() {
  Options o;
  o.address = Text();
  o.port = static_cast<uint16_t>(Number());
  o.username = Text();
  o.password = Text();
  o.legacy_login = Flag();
  o.cert_file = Text();
  o.key_file = Text();
  o.seed_users = static_cast<int>(Number());
  o.live_traffic = Flag();
  o.send_empty = Flag();
  o.random_seed = static_cast<uint64_t>(Number());
  o.uplink_interface = Text();
  // Both the flag and the port are always consumed so later fields stay aligned; the port is kept
  // only when the flag is set.
  const bool has_ssh = Flag();
  const auto ssh_port = static_cast<uint16_t>(Number());
  if (has_ssh) o.ssh_port = ssh_port;
  o.tls_self_signed = Flag();
  o.tls_without_certificate = Flag();
  o.clock = Clock();
  o.serial_number = Text();
  o.rtt = std::chrono::milliseconds(Number());
  o.rtt_jitter = std::chrono::milliseconds(Number());
  o.out_of_order = Flag();
  return o;
}

// skew travels in seconds; the order mirrors Writer::Clock.
ClockSettings Reader::Clock() {
  ClockSettings clock;
  clock.ros_version = Text();
  clock.zone = Text();
  clock.skew = std::chrono::seconds(Number());
  clock.ntp_enabled = Flag();
  return clock;
}

}  // namespace routersim::control
