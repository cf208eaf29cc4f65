// Splitting one stream of replies among the commands in flight by their tags.
#include "routeros/tagged_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::routeros {
namespace {

using Words = std::vector<std::string>;

// Appends each sentence's wire encoding in order, so the result is the byte stream a peer would
// send with the sentences back to back; an empty list gives an empty string.
std::string Encode(const std::vector<Words>& sentences) {
  std::string out;
  for (const Words& s : sentences) out += EncodeSentence(s);
  return out;
}

// Feeds `bytes` `step` bytes at a time, as reads of that size would bring them.
void FeedInSteps(TaggedReplies& replies, const std::string& bytes, std::size_t step) {
  // Holds the bytes fed but not yet taken; a sentence cut off at a step boundary waits here until
  // later bytes complete it.
  std::string pending;
  // The loop stops as soon as the replies report finished, so bytes after the end of the stream
  // are never fed.
  for (std::size_t at = 0; at < bytes.size() && !replies.finished(); at += step) {
    pending += bytes.substr(at, step);
    // Feed returns how many leading bytes it consumed, and only those are dropped. With step 3 on
    // a 10-byte stream, slices start at 0, 3, 6 and 9, and the last slice is a single byte.
    pending.erase(0, replies.Feed(pending));
  }
}

// The reply for tag 2 collects a row and then a trap and still ends kDone with its error set. The
// trap alone does not close that reply; its later !done does.
TEST(TaggedRepliesTest, EachReplyGoesToTheCommandItsTagNamesInAnyOrder) {
  const std::string bytes = Encode({
      {"!re", ".tag=2", "=name=c"},
      {"!done", ".tag=1", "=ret=*B"},
      {"!re", "=name=a", ".tag=0"},  // the tag may stand anywhere after the reply word
      {"!trap", ".tag=2", "=message=busy"},
      {"!empty", ".tag=3"},
      {"!done", ".tag=3"},
      {"!done", ".tag=2"},
      {"!done", ".tag=0"},
  });
  // Feeding one byte at a time, three at a time and all at once checks that every way of splitting
  // the stream gives the same outcome.
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
    SCOPED_TRACE(step);
    // reply(i) follows the order of the tags given here, so reply(0) is the one tagged "0".
    TaggedReplies replies({"0", "1", "2", "3"}, ReplyLimits{});
    FeedInSteps(replies, bytes, step);
    // The last sentence is tag 0's !done, so finished only holds once every tag has seen its
    // !done.
    ASSERT_TRUE(replies.finished());
    EXPECT_FALSE(replies.stream_error());
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(replies.reply(i).state(), ReplyDecoder::State::kDone) << i;
    }
    ASSERT_EQ(replies.reply(0).reply().re.size(), 1u);
    EXPECT_EQ(replies.reply(0).reply().re[0].Get("name"), "a");
    EXPECT_FALSE(replies.reply(0).error());
    EXPECT_EQ(replies.reply(1).reply().done.Get("ret"), "*B");
    ASSERT_EQ(replies.reply(2).reply().re.size(), 1u);
    EXPECT_EQ(replies.reply(2).reply().re[0].Get("name"), "c");
    ASSERT_TRUE(replies.reply(2).error());
    EXPECT_EQ(replies.reply(2).error()->message, "from RouterOS device: busy");
    EXPECT_EQ(replies.reply(2).error()->kind, ErrorKind::kRouterTrap);
    EXPECT_TRUE(replies.reply(3).reply().re.empty());
  }
}

// A sentence that belongs to no open reply fails the stream, and nothing of
// it reaches any reply.
TEST(TaggedRepliesTest, ASentenceForNoOpenReplyFailsTheStream) {
  struct Case {
    const char* what;
    std::vector<Words> sentences;
    std::string message;
    ErrorKind kind;
  };
  // A tag whose reply has already ended reads the same as a tag never opened. An untagged !fatal
  // carries its text as a bare word rather than "=message=", and still becomes the stream error.
  const Case cases[] = {
      {"unknown tag",
       {{"!done", ".tag=0"}, {"!re", ".tag=9", "=name=x"}},
       "RouterOS reply for unknown tag 9",
       ErrorKind::kInternal},
      {"a reply after its own end",
       {{"!done", ".tag=0"}, {"!re", ".tag=0", "=name=x"}},
       "RouterOS reply for unknown tag 0",
       ErrorKind::kInternal},
      {"no tag", {{"!re", "=name=x"}}, "RouterOS reply !re without a tag", ErrorKind::kInternal},
      {"untagged fatal",
       {{"!fatal", "session terminated on request"}},
       "from RouterOS device: session terminated on request",
       ErrorKind::kRouterTrap},
      {"tagged fatal",
       {{"!fatal", ".tag=1", "=message=out of memory"}},
       "from RouterOS device: out of memory",
       ErrorKind::kRouterTrap},
      {"unknown reply word",
       {{"!wat", ".tag=1"}},
       "unknown RouterOS reply word: !wat",
       ErrorKind::kInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In every case nothing is ever addressed to tag 1 before the stream fails, so reply(1) must
    // stay empty and not done.
    TaggedReplies replies({"0", "1"}, ReplyLimits{});
    FeedInSteps(replies, Encode(c.sentences), 1);
    // finished holds after a stream error even though replies are still open.
    ASSERT_TRUE(replies.finished());
    ASSERT_TRUE(replies.stream_error());
    EXPECT_EQ(replies.stream_error()->message, c.message);
    EXPECT_EQ(replies.stream_error()->kind, c.kind);
    EXPECT_TRUE(replies.reply(1).reply().re.empty());
    EXPECT_NE(replies.reply(1).state(), ReplyDecoder::State::kDone);
  }
}

// The limits hold for every reply together: a window of commands may make
// this side hold no more than one reply may.
TEST(TaggedRepliesTest, LimitsCountEveryReplyTogether) {
  // Each row is one !re sentence holding a tag and a 40-character name.
  const std::string row = Encode({{"!re", ".tag=0", "=name=" + std::string(40, 'x')}});
  ReplyLimits limits;
  const std::string other = Encode({{"!re", ".tag=1", "=name=" + std::string(40, 'y')}});
  // Either reply alone is within the limit; the two together are not.
  limits.max_reply = row.size() + other.size() - 1;
  TaggedReplies replies({"0", "1"}, limits);
  const std::string bytes = row + other;
  // Feed stops consuming once the limit is passed, so it reports fewer bytes taken than were
  // offered.
  EXPECT_LT(replies.Feed(bytes), bytes.size());
  ASSERT_TRUE(replies.stream_error());
  EXPECT_EQ(replies.stream_error()->message, kReplyTooLarge);
  EXPECT_EQ(replies.stream_error()->kind, ErrorKind::kRouterDropped);

  limits = ReplyLimits{};
  // The word "=name=123456789" has 15 bytes, over this bound of 8, while "!re" and ".tag=0" both
  // fit within it.
  limits.max_word = 8;
  TaggedReplies long_word({"0"}, limits);
  long_word.Feed(Encode({{"!re", ".tag=0", "=name=123456789"}}));
  ASSERT_TRUE(long_word.stream_error());
  EXPECT_EQ(long_word.stream_error()->message, kReplyTooLarge);

  TaggedReplies broken({"0"}, ReplyLimits{});
  // A lone byte that is not a valid length prefix fails the stream at once, with a message that
  // names the byte in hex.
  broken.Feed(std::string("\xF8", 1));
  ASSERT_TRUE(broken.stream_error());
  EXPECT_EQ(broken.stream_error()->message, "invalid RouterOS word length prefix 0xf8");
}

}  // namespace
}  // namespace corvane::routeros
