/*
 * Tests for the RouterOS API wire format: the length prefix that starts each word, the word and
 * sentence encoders, and ReplyDecoder, which turns a byte stream into a Reply. DecodeLength
 * reports a prefix as complete, incomplete or invalid. ReplyDecoder::Feed takes bytes, returns how
 * many it consumed, and moves through kNeedMore, kDone or kFailed; callers keep any unconsumed
 * bytes and feed them again with more appended. A decoder built with a sink hands each data
 * sentence to it instead of keeping it in reply().re. ReplyLimits bounds a single word, the
 * charged size of the whole reply, and the row count.
 */
#include "routeros/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::routeros {
namespace {

// Builds a byte string from integer values; each is narrowed to char, so values above 0x7F are
// stored as their low byte.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

struct LengthCase {
  std::size_t length;
  std::string prefix;
};

TEST(WireLength, EncodesEveryFormAtItsBoundaries) {
  // The cases pair the last length of each prefix size with the first length of the next size, so
  // each step to a longer prefix is checked from both sides.
  const std::vector<LengthCase> cases = {
      {0, Bytes({0x00})},
      {1, Bytes({0x01})},
      {0x7F, Bytes({0x7F})},
      {0x80, Bytes({0x80, 0x80})},
      {0x3FFF, Bytes({0xBF, 0xFF})},
      {0x4000, Bytes({0xC0, 0x40, 0x00})},
      {0x1FFFFF, Bytes({0xDF, 0xFF, 0xFF})},
      {0x200000, Bytes({0xE0, 0x20, 0x00, 0x00})},
      {0xFFFFFFF, Bytes({0xEF, 0xFF, 0xFF, 0xFF})},
      {0x10000000, Bytes({0xF0, 0x10, 0x00, 0x00, 0x00})},
      {0xFFFFFFFF, Bytes({0xF0, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendLength(c.length, out);
    EXPECT_EQ(out, c.prefix) << "length " << c.length;

    // The appended "tail" checks that decoding stops at the end of the prefix and does not read
    // into the bytes that follow.
    const LengthPrefix p = DecodeLength(out + "tail");
    ASSERT_EQ(p.status, LengthPrefix::Status::kComplete) << "length " << c.length;
    EXPECT_EQ(p.prefix_size, c.prefix.size());
    EXPECT_EQ(p.length, c.length);
    // Every proper prefix of the length is incomplete, never misread.
    for (std::size_t cut = 0; cut < out.size(); ++cut) {
      // A cut of 0 covers empty input, which must also count as incomplete.
      EXPECT_EQ(DecodeLength(out.substr(0, cut)).status, LengthPrefix::Status::kIncomplete);
    }
  }
}

TEST(WireLength, ReservedFirstBytesAreProtocolErrors) {
  // Every first byte from 0xF8 upward must be rejected, even when enough bytes follow for a
  // five-byte prefix.
  for (int b = 0xF8; b <= 0xFF; ++b) {
    EXPECT_EQ(DecodeLength(Bytes({b, 0, 0, 0, 0})).status, LengthPrefix::Status::kInvalid) << b;
  }
  ReplyDecoder d;
  d.Feed(Bytes({0xF8, 1, 2, 3, 4}));
  EXPECT_EQ(d.state(), ReplyDecoder::State::kFailed);
  ASSERT_TRUE(d.error());
  // The failure message names the offending first byte in lower-case hex.
  EXPECT_NE(d.error()->message.find("0xf8"), std::string::npos);
}

TEST(WireLength, CountsBytesNotCharacters) {
  // The word is 9 bytes of "=comment=", 3 for "caf", 2 for the accented letter, 1 space and 3 for
  // the symbol: 18 bytes but fewer characters.
  const std::string word = "=comment=caf\xC3\xA9 \xE2\x97\x88";  // "café ◈"
  std::string out;
  AppendWord(word, out);
  // Since 18 is below 0x80, the prefix is a single byte whose value equals the word's byte count.
  EXPECT_EQ(static_cast<unsigned char>(out[0]), word.size());
  EXPECT_EQ(word.size(), 18u);
}

// Encodes the words as one sentence, including the empty word that ends it.
std::string Sentence(std::initializer_list<std::string> words) {
  return EncodeSentence(std::vector<std::string>(words));
}

TEST(ReplyDecoder, ReadsDataSentencesAndSplitsAttributesAtTheSecondEquals) {
  // The words test the attribute split: the value holds everything after the second '=', so
  // "exp:a=b|c" survives whole. "=empty=" has an empty value, "=bare" has no second '=', and
  // ".tag=7" is not an attribute.
  const std::string bytes =
      Sentence({"!re", "=.id=*1", "=name=A", "=comment=exp:a=b|c", "=empty=", ".tag=7", "=bare"}) +
      Sentence({"!re", "=name=B", "=name=C"}) + Sentence({"!done", "=ret=*2", ".tag=7"});
  ReplyDecoder d;
  // All bytes are consumed here, because the input ends exactly at the !done sentence.
  EXPECT_EQ(d.Feed(bytes), bytes.size());
  ASSERT_EQ(d.state(), ReplyDecoder::State::kDone);
  EXPECT_FALSE(d.error());
  const Reply& r = d.reply();
  ASSERT_EQ(r.re.size(), 2u);
  EXPECT_EQ(r.re[0].Get(".id"), "*1");
  EXPECT_EQ(r.re[0].Get("comment"), "exp:a=b|c");
  EXPECT_TRUE(r.re[0].Has("empty"));
  EXPECT_EQ(r.re[0].Get("empty"), "");
  EXPECT_TRUE(r.re[0].Has("bare"));
  EXPECT_FALSE(r.re[0].Has(".tag"));
  // Get on an absent attribute returns an empty string, so Has is the only way to tell "missing"
  // apart from "empty".
  EXPECT_EQ(r.re[0].Get("missing"), "");
  EXPECT_EQ(r.re[1].Get("name"), "C");  // a repeated name: the later value wins
  EXPECT_EQ(r.done.Get("ret"), "*2");
}

TEST(ReplyDecoder, ReplyWordsTable) {
  struct Case {
    std::string name;
    std::string bytes;
    ReplyDecoder::State state;
    std::string error;  // empty: none
    std::size_t re;
  };
  // Each case gives the final state, the decoder's error message (empty for none) and how many !re
  // rows were kept.
  const std::vector<Case> cases = {
      {"trap reads on to done",
       Sentence({"!trap", "=category=1", "=message=no such item"}) + Sentence({"!re", "=a=1"}) +
           Sentence({"!done"}),
       ReplyDecoder::State::kDone, "from RouterOS device: no such item", 1},
      {"first trap wins",
       Sentence({"!trap", "=message=first"}) + Sentence({"!trap", "=message=second"}) +
           Sentence({"!done"}),
       ReplyDecoder::State::kDone, "from RouterOS device: first", 0},
      {"fatal ends at once",
       Sentence({"!fatal", "session terminated on request"}) + Sentence({"!done"}),
       ReplyDecoder::State::kFailed, "from RouterOS device: session terminated on request", 0},
      {"fatal with message attribute", Sentence({"!fatal", "=message=out of memory"}),
       ReplyDecoder::State::kFailed, "from RouterOS device: out of memory", 0},
      {"empty adds nothing", Sentence({"!empty", ".tag=3"}) + Sentence({"!done", ".tag=3"}),
       ReplyDecoder::State::kDone, "", 0},
      {"unknown reply word", Sentence({"!weird", "=a=b"}) + Sentence({"!done"}),
       ReplyDecoder::State::kFailed, "unknown RouterOS reply word: !weird", 0},
      {"stray empty words between sentences", std::string(3, '\0') + Sentence({"!done"}),
       ReplyDecoder::State::kDone, "", 0},
  };
  for (const auto& c : cases) {
    ReplyDecoder d;
    d.Feed(c.bytes);
    EXPECT_EQ(d.state(), c.state) << c.name;
    EXPECT_EQ(d.error() ? d.error()->message : "", c.error) << c.name;
    EXPECT_EQ(d.reply().re.size(), c.re) << c.name;
  }
}

TEST(ReplyDecoder, ByteAtATimeEqualsWhole) {
  // The "=source=" prefix adds 8 bytes, for 16648 in all. That is above 0x3FFF, so this word's
  // length prefix spans three bytes, and feeding byte by byte exercises a partial multi-byte
  // prefix.
  std::string big(0x4100, 'x');  // needs a three-byte prefix
  const std::string bytes = Sentence({"!re", "=source=" + big, "=name=s"}) +
                            Sentence({"!re", "=name=t"}) + Sentence({"!done"});
  ReplyDecoder d;
  std::string pending;
  for (char c : bytes) {
    ASSERT_NE(d.state(), ReplyDecoder::State::kFailed);
    pending.push_back(c);
    // Feed returns the number of bytes it consumed; those are erased, and the rest stays pending
    // until the next byte makes the word whole.
    pending.erase(0, d.Feed(pending));
  }
  ASSERT_EQ(d.state(), ReplyDecoder::State::kDone);
  EXPECT_TRUE(pending.empty());
  ASSERT_EQ(d.reply().re.size(), 2u);
  EXPECT_EQ(d.reply().re[0].Get("source"), big);
  EXPECT_EQ(d.reply().re[1].Get("name"), "t");
}

TEST(ReplyDecoder, HandsDataSentencesToTheSinkOneAtATime) {
  const std::string bytes =
      Sentence({"!re", "=name=A", "=comment=c1", "=x=1"}) + Sentence({"!re", "=name=B"}) +
      Sentence({"!re", "=name=C", "=comment=c3"}) + Sentence({"!done", "=ret=*9"});
  std::vector<std::string> names;
  std::vector<std::string> comments;
  std::vector<std::size_t> sizes;
  // The sink receives a reused sentence object. Take returns an attribute's value and removes it,
  // so a later Get returns empty.
  ReplyDecoder d([&](auto& s) {
    sizes.push_back(s.attributes().size());
    names.emplace_back(s.Get("name"));
    comments.push_back(s.Take("comment"));
    EXPECT_EQ(s.Get("comment"), "");  // taken
  });
  std::string pending;
  for (char c : bytes) {  // byte at a time: sentences still arrive whole
    pending.push_back(c);
    pending.erase(0, d.Feed(pending));
  }
  ASSERT_EQ(d.state(), ReplyDecoder::State::kDone);
  EXPECT_TRUE(d.reply().re.empty());
  EXPECT_EQ(d.reply().done.Get("ret"), "*9");
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(comments, (std::vector<std::string>{"c1", "", "c3"}));
  // A reused sentence carries nothing over from the one before.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 1, 2}));
}

// A word is judged by the length it announces: one beyond a bound fails the
// reply as soon as its prefix is in, without waiting for (or keeping) its
// bytes; a reply that stays within both bounds decodes as usual.
TEST(ReplyDecoder, LimitsOnOneWordAndOnTheWholeReply) {
  const std::string rows = Sentence({"!re", "=name=A", "=comment=" + std::string(300, 'c')}) +
                           Sentence({"!re", "=name=B"});
  const std::string whole = rows + Sentence({"!done"});
  std::string row_start = Sentence({"!re", "=name=A"});
  // Removing the final byte, the empty word that ends the sentence, leaves the sentence open so
  // that announcing can add one more word's prefix.
  row_start.pop_back();  // the sentence goes on with the next word
  // Returns the open sentence followed only by a prefix announcing `length`, with none of that
  // word's bytes.
  auto announcing = [&row_start](std::size_t length) {
    std::string bytes = row_start;
    AppendLength(length, bytes);
    return bytes;
  };
  // What whole words cost against the reply limit: their bytes, a charge per
  // word and one per sentence.
  const auto charged = [](std::string_view bytes) {
    std::size_t total = 0;
    while (!bytes.empty()) {
      const LengthPrefix p = DecodeLength(bytes);
      // An empty word ends a sentence and costs kRowCharge; any other word costs kWordCharge on
      // top of its prefix and bytes.
      total += p.prefix_size + p.length + (p.length == 0 ? kRowCharge : kWordCharge);
      bytes.remove_prefix(p.prefix_size + p.length);
    }
    return total;
  };
  // One prefix byte, eight content bytes and the per-word charge.
  const std::size_t eight_byte_word = 1 + 8 + kWordCharge;
  const ReplyLimits defaults;
  struct Case {
    std::string name;
    ReplyLimits limits;
    std::string bytes;
    ReplyDecoder::State state;
  };
  // The limit cases sit on each bound and one past it. "Awaited" means the prefix was accepted and
  // the decoder waits in kNeedMore for the word's bytes.
  const std::vector<Case> cases = {
      {"word of the largest size is awaited",
       {.max_word = 64, .max_reply = 1024},
       announcing(64),
       ReplyDecoder::State::kNeedMore},
      {"word one byte larger",
       {.max_word = 64, .max_reply = 1024},
       announcing(65),
       ReplyDecoder::State::kFailed},
      {"default word limit, at it", defaults, announcing(defaults.max_word),
       ReplyDecoder::State::kNeedMore},
      {"default word limit, one byte over", defaults, announcing(defaults.max_word + 1),
       ReplyDecoder::State::kFailed},
      {"the largest length a prefix can announce", defaults, announcing(0xFFFFFFFF),
       ReplyDecoder::State::kFailed},
      {"reply of exactly the limit",
       {.max_word = 1024, .max_reply = charged(whole)},
       whole,
       ReplyDecoder::State::kDone},
      {"reply one byte over the limit",
       {.max_word = 1024, .max_reply = charged(whole) - 1},
       whole,
       ReplyDecoder::State::kFailed},
      {"word within the reply limit is awaited",
       {.max_word = 1024, .max_reply = charged(row_start) + eight_byte_word},
       announcing(8),
       ReplyDecoder::State::kNeedMore},
      {"word that would cross the reply limit",
       {.max_word = 1024, .max_reply = charged(rows + row_start) + eight_byte_word - 1},
       rows + announcing(8),
       ReplyDecoder::State::kFailed},
      // Tiny rows cost their records however few bytes they take.
      {"rows of exactly the limit",
       {.max_word = 1024, .max_reply = charged(whole), .max_rows = 2},
       whole,
       ReplyDecoder::State::kDone},
      {"one row over the limit",
       {.max_word = 1024, .max_reply = charged(whole), .max_rows = 1},
       whole,
       ReplyDecoder::State::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs twice, with rows kept and with rows sent to a sink, and the limits must act
    // the same way in both.
    for (const bool streaming : {false, true}) {
      SCOPED_TRACE(streaming ? "rows to a sink" : "rows kept");
      std::size_t sunk = 0;
      ReplyDecoder d =
          streaming ? ReplyDecoder([&sunk](auto&) { ++sunk; }, c.limits) : ReplyDecoder(c.limits);
      const std::size_t used = d.Feed(c.bytes);
      EXPECT_LE(used, c.bytes.size());
      ASSERT_EQ(d.state(), c.state);
      if (c.state == ReplyDecoder::State::kFailed) {
        ASSERT_TRUE(d.error());
        EXPECT_EQ(d.error()->message, "reply too large");
        // Every limit failure is reported with kind kRouterDropped, and none of them is a device
        // error.
        EXPECT_EQ(d.error()->kind, ErrorKind::kRouterDropped);
        EXPECT_FALSE(d.device_error());
        // Nothing of the refused word was taken.
        EXPECT_LT(used, c.bytes.size());
      } else {
        EXPECT_FALSE(d.error());
      }
      if (streaming) {
        EXPECT_TRUE(d.reply().re.empty());
      }
    }
  }
}

TEST(ReplyDecoder, StopsAfterDoneAndLeavesTheRest) {
  const std::string first = Sentence({"!done"});
  const std::string bytes = first + Sentence({"!re", "=a=b"});
  ReplyDecoder d;
  // Feed stops at the end of !done and consumes nothing of the sentence after it, leaving that
  // sentence to whoever reads next.
  EXPECT_EQ(d.Feed(bytes), first.size());
  EXPECT_EQ(d.state(), ReplyDecoder::State::kDone);
}

}  // namespace
}  // namespace corvane::routeros
