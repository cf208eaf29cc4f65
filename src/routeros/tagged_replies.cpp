/*
 * Frames one byte stream into words under shared limits and hands each finished sentence to the
 * decoder its tag names. Feed pulls whole words until none is complete or the batch has finished.
 * OnWord gathers them into a reused word list, and an empty word ends the sentence. EndSentence
 * then finds the decoder by tag and counts the open replies down as each reaches its "!done". Fail
 * keeps only the first error.
 */
#include "routeros/tagged_replies.h"

#include <cstdint>
#include <span>
#include <utility>

namespace corvane::routeros {

namespace {

constexpr std::string_view kTagPrefix = ".tag=";

}  // namespace

TaggedReplies::TaggedReplies(const std::vector<std::string>& tags, ReplyLimits limits)
    : limits_(limits), replies_(tags.size()), open_(tags.size()) {
  by_tag_.reserve(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) by_tag_.emplace(tags[i], i);
}

std::size_t TaggedReplies::Feed(std::string_view data) {
  std::size_t used = 0;
  while (!finished()) {
    // Each pass reads from just past the bytes already taken. A word that has not fully arrived
    // uses nothing, so those bytes stay with the caller for the next Feed.
    const WireWord w = NextWireWord(data.substr(used), limits_, reply_use_);
    if (w.status == WireWord::Status::kNeedMore) break;
    if (w.status == WireWord::Status::kFailed) {
      Fail(*w.error);
      break;
    }
    used += w.size;
    w.Take(reply_use_);
    OnWord(w.word);
  }
  return used;
}

void TaggedReplies::OnWord(std::string_view word) {
  if (word.empty()) {
    // An empty word with no words gathered makes no sentence, so a lone terminator is skipped.
    if (word_count_ > 0) EndSentence();
    return;
  }
  if (word_count_ == words_.size()) {
    words_.emplace_back(word);
  } else {
    words_[word_count_].assign(word);
  }
  ++word_count_;
}

void TaggedReplies::EndSentence() {
  const std::span<const std::string> sentence(words_.data(), word_count_);
  word_count_ = 0;
  const std::string* tag = nullptr;
  // The reply word itself is never read as the tag. If a sentence has several ".tag=" words, the
  // last one wins.
  for (const std::string& word : sentence.subspan(1)) {
    if (word.starts_with(kTagPrefix)) tag = &word;
  }
  if (tag == nullptr) {
    // Read as a reply of its own: an untagged "!fatal" or an unknown reply
    // word then fails with the words a single command would see.
    ReplyDecoder alone;
    for (const std::string& word : sentence) alone.TakeWord(word);
    alone.TakeWord({});
    if (alone.state() == ReplyDecoder::State::kFailed && alone.error()) {
      Fail(*alone.error());
    } else {
      Fail(Error{"RouterOS reply " + sentence.front() + " without a tag"});
    }
    return;
  }
  const std::string_view tag_value = std::string_view(*tag).substr(kTagPrefix.size());
  const auto it = by_tag_.find(std::string(tag_value));
  // A tag whose decoder has already ended (kDone or kFailed) is treated the same as a tag no
  // command was sent with.
  if (it == by_tag_.end() || replies_[it->second].state() != ReplyDecoder::State::kNeedMore) {
    Fail(Error{"RouterOS reply for unknown tag " + std::string(tag_value)});
    return;
  }
  ReplyDecoder& reply = replies_[it->second];
  for (const std::string& word : sentence) reply.TakeWord(word);
  reply.TakeWord({});
  if (reply.state() == ReplyDecoder::State::kDone) {
    --open_;
  } else if (reply.state() == ReplyDecoder::State::kFailed && reply.error()) {
    // A tagged "!fatal" or an unknown reply word: the stream ends here.
    Fail(*reply.error());
  }
}

void TaggedReplies::Fail(Error error) {
  // Later errors are dropped, so stream_error() reports what broke the stream first.
  if (!stream_error_) stream_error_ = std::move(error);
}

}  // namespace corvane::routeros
