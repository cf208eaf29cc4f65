/*
 * Encodes command sentences as length-prefixed words and decodes replies one word at a time.
 * NextWireWord reads a prefix with DecodeLength and checks the announced length against
 * ReplyLimits and the running ReplyUse, all before the word's bytes are needed. ReplyDecoder::Feed
 * loops over NextWireWord and charges each word to used_. It passes the word to OnWord, which
 * gathers attributes into current_ until the empty word calls EndSentence. EndSentence routes the
 * sentence by its first word to the sink, reply_.re, reply_.done or error_, and sets kDone or
 * kFailed, which stops Feed.
 */
#include "routeros/wire.h"

#include <array>
#include <cstdio>

namespace corvane::routeros {

// A linear search by name: a repeated name overwrites the value in its first slot, so duplicates
// never accumulate and the original position is kept.
void Sentence::Set(std::string name, std::string value) {
  for (auto& [n, v] : attrs_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  attrs_.emplace_back(std::move(name), std::move(value));
}

std::string_view Sentence::Get(std::string_view name) const {
  for (const auto& [n, v] : attrs_) {
    if (n == name) return v;
  }
  return {};
}

// The attribute stays in the list after its text is moved out, so Has still finds it.
std::string Sentence::Take(std::string_view name) {
  for (auto& [n, v] : attrs_) {
    if (n == name) return std::move(v);
  }
  return {};
}

bool Sentence::Has(std::string_view name) const {
  for (const auto& attr : attrs_) {
    if (attr.first == name) return true;
  }
  return false;
}

// The high bits of the first byte tell how many bytes follow. For example, 200 is at least 0x80
// and below 0x4000, so v = 200 | 0x8000 = 0x80C8 and the bytes 0x80, 0xC8 are written.
void AppendLength(std::size_t length, std::string& out) {
  const auto n = static_cast<std::uint32_t>(length);
  auto put = [&out](std::uint32_t byte) { out.push_back(static_cast<char>(byte & 0xFF)); };
  if (n < 0x80) {
    put(n);
  } else if (n < 0x4000) {
    const std::uint32_t v = n | 0x8000;
    put(v >> 8);
    put(v);
  } else if (n < 0x200000) {
    const std::uint32_t v = n | 0xC00000;
    put(v >> 16);
    put(v >> 8);
    put(v);
  } else if (n < 0x10000000) {
    const std::uint32_t v = n | 0xE0000000;
    put(v >> 24);
    put(v >> 16);
    put(v >> 8);
    put(v);
  } else {
    // From 0x10000000 up, the marker byte 0xF0 carries no length bits, and all four bytes of n
    // follow it.
    put(0xF0);
    put(n >> 24);
    put(n >> 16);
    put(n >> 8);
    put(n);
  }
}

void AppendWord(std::string_view word, std::string& out) {
  AppendLength(word.size(), out);
  out.append(word);
}

std::string EncodeSentence(std::span<const std::string> words) {
  // One byte for the closing empty word, plus each word's size and at most five prefix bytes, so
  // the reserve is an upper bound and the appends below never reallocate.
  std::size_t total = 1;
  for (const auto& w : words) total += w.size() + 5;
  std::string out;
  out.reserve(total);
  for (const auto& w : words) AppendWord(w, out);
  out.push_back('\0');
  return out;
}

namespace {

// The error text of a length prefix whose first byte is reserved.
std::string InvalidPrefixMessage(std::uint8_t first_byte) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "invalid RouterOS word length prefix 0x%02x",
                static_cast<unsigned>(first_byte));
  return buf;
}

}  // namespace

// The inverse of AppendLength. For the bytes 0x80 0xC8, b0 & 0xC0 is 0x80, so size is 2 and value
// starts at 0x80 & 0x3F = 0. Shifting in 0xC8 gives 200. Only the prefix must be present, not the
// word.
LengthPrefix DecodeLength(std::string_view in) {
  using S = LengthPrefix::Status;
  if (in.empty()) return {S::kIncomplete};
  const auto b0 = static_cast<std::uint8_t>(in[0]);
  std::size_t size = 0;
  std::uint32_t value = 0;
  if ((b0 & 0x80) == 0x00) {
    return {S::kComplete, 1, b0};
  } else if ((b0 & 0xC0) == 0x80) {
    size = 2;
    value = b0 & 0x3F;
  } else if ((b0 & 0xE0) == 0xC0) {
    size = 3;
    value = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    size = 4;
    value = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    size = 5;
    value = 0;
  } else {
    return {S::kInvalid};
  }
  if (in.size() < size) return {S::kIncomplete};
  for (std::size_t i = 1; i < size; ++i) {
    value = (value << 8) | static_cast<std::uint8_t>(in[i]);
  }
  return {S::kComplete, size, value};
}

WireWord NextWireWord(std::string_view data, const ReplyLimits& limits, const ReplyUse& used) {
  using S = WireWord::Status;
  const LengthPrefix p = DecodeLength(data);
  if (p.status == LengthPrefix::Status::kIncomplete) return {S::kNeedMore};
  if (p.status == LengthPrefix::Status::kInvalid) {
    return {S::kFailed, {}, 0, 0, Error{InvalidPrefixMessage(static_cast<std::uint8_t>(data[0]))}};
  }
  const std::size_t word_size = p.prefix_size + p.length;
  // The empty word ends a sentence: the row is charged there.
  const bool ends_sentence = p.length == 0;
  // The closing empty word carries the row charge instead of the word charge, so each sentence is
  // charged once.
  const std::size_t charge = word_size + (ends_sentence ? kRowCharge : kWordCharge);
  // used.sentences counts only sentences already ended. With max_rows = 2, the third sentence can
  // end (2 is not > 2) and a fourth fails, which leaves room for the final "!done".
  const bool too_many_rows = ends_sentence && used.sentences > limits.max_rows;
  // The used.charged test comes first, so the subtraction after it cannot wrap. These checks run
  // before the length test below, so an oversized word fails on its prefix alone.
  if (p.length > limits.max_word || used.charged > limits.max_reply ||
      charge > limits.max_reply - used.charged || too_many_rows) {
    return {S::kFailed, {}, 0, 0, Error{std::string(kReplyTooLarge), ErrorKind::kRouterDropped}};
  }
  if (data.size() - p.prefix_size < p.length) return {S::kNeedMore};
  return {S::kWord, data.substr(p.prefix_size, p.length), word_size, charge};
}

std::size_t ReplyDecoder::Feed(std::string_view data) {
  std::size_t used = 0;
  // Feed stops as soon as the reply is done or failed. Bytes after "!done" are not consumed, and
  // the return value tells the caller where they begin.
  while (state_ == State::kNeedMore) {
    const WireWord w = NextWireWord(data.substr(used), limits_, used_);
    if (w.status == WireWord::Status::kNeedMore) break;
    if (w.status == WireWord::Status::kFailed) {
      Fail(w.error->message, w.error->kind);
      break;
    }
    used += w.size;
    // The word is charged before OnWord, so the empty word's sentence count is in used_ when the
    // next word is judged.
    w.Take(used_);
    OnWord(w.word);
  }
  return used;
}

void ReplyDecoder::TakeWord(std::string_view word) {
  if (state_ == State::kNeedMore) OnWord(word);
}

void ReplyDecoder::OnWord(std::string_view word) {
  // An empty word outside a sentence is dropped without effect.
  if (word.empty()) {
    if (in_sentence_) EndSentence();
    return;
  }
  if (!in_sentence_) {
    in_sentence_ = true;
    reply_word_.assign(word);
    current_.reserve(last_size_);
    return;
  }
  if (word.front() == '=') {
    // Only the second '=' splits the word, so "=ret=a=b" gives the name "ret" and the value "a=b".
    // "=name" alone gives an empty value.
    const std::size_t eq = word.find('=', 1);
    if (eq == std::string_view::npos) {
      current_.Set(std::string(word.substr(1)), std::string());
    } else {
      current_.Set(std::string(word.substr(1, eq - 1)), std::string(word.substr(eq + 1)));
    }
  } else if (reply_word_ == "!fatal" && fatal_text_.empty() && !word.starts_with(".tag=")) {
    fatal_text_.assign(word);
  }
  // ".tag=" words and anything else outside the attribute form are ignored.
}

void ReplyDecoder::EndSentence() {
  in_sentence_ = false;
  last_size_ = current_.attributes().size();
  // A "!trap" keeps state_ at kNeedMore, so decoding goes on to "!done". Only the first trap's
  // message is kept.
  if (reply_word_ == "!re") {
    if (sink_) {
      sink_(current_);
      // Kept with its capacity: the next row has the same attributes.
      current_.clear();
      fatal_text_.clear();
      return;
    }
    reply_.re.push_back(std::move(current_));
  } else if (reply_word_ == "!done") {
    reply_.done = std::move(current_);
    // kDone is set even when an earlier trap set error_.
    state_ = State::kDone;
  } else if (reply_word_ == "!trap") {
    if (!error_) {
      error_ = Error{"from RouterOS device: " + std::string(current_.Get("message")),
                     ErrorKind::kRouterTrap};
      device_error_ = true;
    }
  } else if (reply_word_ == "!fatal") {
    // A "message" attribute wins over a bare reason word, even when its text is empty.
    const std::string_view msg = current_.Has("message") ? current_.Get("message") : fatal_text_;
    // Unlike a trap, a "!fatal" replaces any earlier error.
    error_ = Error{"from RouterOS device: " + std::string(msg), ErrorKind::kRouterTrap};
    device_error_ = true;
    state_ = State::kFailed;
  } else if (reply_word_ == "!empty") {
    // Newer routers announce an empty result this way before "!done".
  } else {
    Fail("unknown RouterOS reply word: " + reply_word_);
  }
  // current_ is reset after being moved from, so the next sentence starts empty. reply_word_ is
  // overwritten when that sentence begins.
  current_ = Sentence();
  fatal_text_.clear();
}

void ReplyDecoder::Fail(std::string message, ErrorKind kind) {
  error_ = Error{std::move(message), kind};
  device_error_ = false;
  state_ = State::kFailed;
}

}  // namespace corvane::routeros
