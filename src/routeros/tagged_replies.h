// The replies to several commands in flight on one connection, told apart by
// the ".tag=" word that the router copies from each command into every
// sentence of its reply, whatever order it answers them in.
//
// The stream is framed here, once for all the replies: a word is checked
// against ReplyLimits::max_word, and all the replies together against
// ReplyLimits::max_reply, so that a window of commands in flight may make this
// side hold no more than one reply may. Each whole sentence then goes to the
// decoder of the command its tag names, which reads it as it would read a
// reply of its own.
//
// A sentence that belongs to no command still being answered (no tag, a tag
// of no command here, or of one whose reply has ended) cannot be handed to any
// of them without risking a reply matched to the wrong command, so the stream
// fails: every reply still open fails with one error and the caller gives the
// connection up. The router ending the connection with an untagged "!fatal"
// fails them the same way, with the router's own words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "routeros/wire.h"

namespace corvane::routeros {

class TaggedReplies {
 public:
  // `tags[i]` is the tag command i was sent with; tags must be distinct.
  TaggedReplies(const std::vector<std::string>& tags, ReplyLimits limits);

  // Takes whole words from the front of `data` and reports how many bytes it
  // used; the caller keeps the rest and appends the next read to it.
  std::size_t Feed(std::string_view data);

  // Every reply has ended, or the stream failed.
  [[nodiscard]] bool finished() const { return open_ == 0 || stream_error_.has_value(); }
  // Why the stream cannot be followed any further; the replies still open
  // when it failed end with it.
  [[nodiscard]] const std::optional<Error>& stream_error() const { return stream_error_; }

  // The decoder of command i: kDone once its "!done" arrived (error() then
  // holds a "!trap"), kFailed when its own reply broke the stream, kNeedMore
  // while it is still open.
  [[nodiscard]] ReplyDecoder& reply(std::size_t i) { return replies_[i]; }
  [[nodiscard]] std::size_t size() const { return replies_.size(); }

 private:
  void OnWord(std::string_view word);
  void EndSentence();
  void Fail(Error error);

  ReplyLimits limits_;
  std::vector<ReplyDecoder> replies_;
  std::unordered_map<std::string, std::size_t> by_tag_;
  std::size_t open_ = 0;  // replies without their "!done" yet
  ReplyUse reply_use_;    // of all the replies taken so far
  std::optional<Error> stream_error_;
  // The words of the sentence being read; kept with their capacity, since
  // the sentences of a batch are alike.
  std::vector<std::string> words_;
  std::size_t word_count_ = 0;
};

}  // namespace corvane::routeros
