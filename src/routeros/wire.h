// The RouterOS API wire format: a sentence is a list of words, each preceded by
// its length in bytes (one to five bytes of prefix) and ended by an empty word.
// Replies are decoded incrementally so that a reply may arrive in pieces of any
// size, down to one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace corvane::routeros {

// One reply sentence's attributes, in arrival order. A missing attribute reads
// as empty text; when a name repeats, the later value wins.
class Sentence {
 public:
  using Attribute = std::pair<std::string, std::string>;

  void Set(std::string name, std::string value);
  [[nodiscard]] std::string_view Get(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const;
  // Moves the attribute's text out, leaving it empty; empty when it is missing.
  // For callers that turn a reply into records and drop it afterwards.
  [[nodiscard]] std::string Take(std::string_view name);
  void reserve(std::size_t n) { attrs_.reserve(n); }
  [[nodiscard]] const std::vector<Attribute>& attributes() const { return attrs_; }
  // For moving values out in one pass over the row; names must stay as they are.
  [[nodiscard]] std::vector<Attribute>& attributes() { return attrs_; }
  [[nodiscard]] bool empty() const { return attrs_.empty(); }
  void clear() { attrs_.clear(); }

 private:
  std::vector<Attribute> attrs_;
};

// Receives the data sentences of a reply one at a time, as they are decoded.
// The sentence is the decoder's own and is reused for the next one: take what
// is needed (Sentence::Take moves a text out) before returning.
using SentenceSink = std::function<void(Sentence&)>;

// What a command answered: its data sentences ("!re") in order, and the
// attributes of its final "!done" (such as "ret" after an add or a login).
struct Reply {
  std::vector<Sentence> re;
  Sentence done;
};

// How much one reply may make this side hold. The bounds are checked against
// the length a word announces, before anything is read or allocated for it, so
// a router that is broken or hostile costs at most these sizes; breaking one
// ends the reply with kReplyTooLarge and the connection is given up.
//
// A reply costs more in memory than on the wire: every attribute becomes two
// strings and every row a record of its own, whatever few bytes it took. So
// each word is charged kWordCharge and each sentence kRowCharge beside its
// bytes, and the rows are counted: a reply of many tiny rows reaches a bound
// long before it could make this side hold a hundred times its size.
struct ReplyLimits {
  // One word: a single attribute, such as a script's whole source.
  std::size_t max_word = std::size_t{16} << 20;
  // The charge of one command's reply, all its rows together, counted even
  // when the rows go to a sink one at a time and are never held at once.
  // 100,000 hotspot users of the usual size fit.
  std::size_t max_reply = std::size_t{128} << 20;
  // Sentences of one reply beside its final one.
  std::size_t max_rows = 150000;
};

// What a decoded word and a decoded row cost beyond their bytes: about two
// strings' bookkeeping per attribute, and a row's own record with its slack.
inline constexpr std::size_t kWordCharge = 48;
inline constexpr std::size_t kRowCharge = 48;

// What a reply (or a window of replies read together) has taken so far.
struct ReplyUse {
  std::size_t charged = 0;    // bytes and charges
  std::size_t sentences = 0;  // ended so far
};

// The error text of a reply that broke a ReplyLimits bound.
inline constexpr std::string_view kReplyTooLarge = "reply too large";

void AppendLength(std::size_t length, std::string& out);
void AppendWord(std::string_view word, std::string& out);
// The words followed by the empty word that ends the sentence.
std::string EncodeSentence(std::span<const std::string> words);

struct LengthPrefix {
  enum class Status { kIncomplete, kComplete, kInvalid } status;
  std::size_t prefix_size = 0;  // bytes taken by the prefix itself
  std::size_t length = 0;       // length of the word that follows
};
// Reads the length prefix at the front of `in`. A first byte of 0xF8 or above
// is reserved by the protocol and reported as kInvalid.
LengthPrefix DecodeLength(std::string_view in);

// The next whole word at the front of `data` for a reader bounded by
// `limits` that has taken `used` of its reply so far. A word is judged on its
// announced length alone: bytes that could never be taken are neither waited
// for nor buffered. Shared by ReplyDecoder and the tagged replies of a
// pipelined batch, which add each word to their use with Take.
struct WireWord {
  enum class Status { kWord, kNeedMore, kFailed } status;
  std::string_view word = {};       // kWord: the word, a view into `data`
  std::size_t size = 0;             // kWord: its bytes on the wire, prefix included
  std::size_t charge = 0;           // kWord: what it counts against ReplyLimits::max_reply
  std::optional<Error> error = {};  // kFailed: an invalid prefix, or kReplyTooLarge

  // Adds this word to `use`.
  void Take(ReplyUse& use) const {
    use.charged += charge;
    if (word.empty()) ++use.sentences;
  }
};
WireWord NextWireWord(std::string_view data, const ReplyLimits& limits, const ReplyUse& used);

// Decodes the reply to one command. Feed it the bytes as they arrive; it takes
// whole words only and reports how many bytes it consumed, so the caller keeps
// the unconsumed tail and appends the next read to it.
class ReplyDecoder {
 public:
  enum class State { kNeedMore, kDone, kFailed };

  explicit ReplyDecoder(ReplyLimits limits = {}) : limits_(limits) {}
  // Data sentences go to `sink` instead of reply().re, so that a reply of
  // thousands of rows is never held whole.
  explicit ReplyDecoder(SentenceSink sink, ReplyLimits limits = {})
      : limits_(limits), sink_(std::move(sink)) {}

  std::size_t Feed(std::string_view data);
  // Takes one word of a reply framed elsewhere, the empty word ending a
  // sentence: for replies that share a stream with others (tagged replies,
  // see tagged_replies.h), whose framer checks the limits for all of them.
  // Ignored once the reply is done or failed.
  void TakeWord(std::string_view word);

  [[nodiscard]] State state() const { return state_; }
  // Set once a "!trap", "!fatal", unknown reply word, broken prefix or a word
  // beyond the limits was seen. After a trap, decoding goes on to "!done"; the
  // others end it at once. A broken limit reads kReplyTooLarge with the kind
  // of a dropped connection, since the stream cannot be followed any further.
  [[nodiscard]] const std::optional<Error>& error() const { return error_; }
  // Whether error() came from the device ("!trap" or "!fatal").
  [[nodiscard]] bool device_error() const { return device_error_; }
  Reply& reply() { return reply_; }

 private:
  void OnWord(std::string_view word);
  void EndSentence();
  void Fail(std::string message, ErrorKind kind = ErrorKind::kInternal);

  ReplyLimits limits_;
  ReplyUse used_;  // of this reply so far
  State state_ = State::kNeedMore;
  SentenceSink sink_;
  Reply reply_;
  std::optional<Error> error_;
  bool device_error_ = false;
  std::string reply_word_;  // first word of the sentence being read
  bool in_sentence_ = false;
  Sentence current_;
  // Attributes of the previous sentence: the rows of one reply are alike, so
  // the next sentence reserves this many instead of growing one by one.
  std::size_t last_size_ = 0;
  std::string fatal_text_;  // a "!fatal" reason sent as a bare word
};

}  // namespace corvane::routeros
