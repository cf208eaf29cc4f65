/*
 * Checks the simulator's length prefixes at each size boundary. It also feeds the simulator's
 * SentenceReader with the test client's separate Encode in slices of several sizes, checks refusal
 * of bad prefixes, and checks that EncodeSentence ends with an empty word.
 */
#include "routersim/wire.h"

#include <gtest/gtest.h>

#include <string>

#include "test_client.h"

namespace routersim::wire {
namespace {

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // Writes the high nibble first, so byte 0x8f becomes "8f".
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Each pair is the largest length of one prefix size and the smallest of the next, so an
// off-by-one in any threshold changes the expected hex.
TEST(WireTest, LengthPrefixesAtEveryBoundary) {
  const struct {
    size_t length;
    const char* prefix;
  } cases[] = {
      {0, "00"},
      {0x7F, "7f"},
      {0x80, "8080"},
      {0x3FFF, "bfff"},
      {0x4000, "c04000"},
      {0x1FFFFF, "dfffff"},
      {0x200000, "e0200000"},
      {0xFFFFFFF, "efffffff"},
      {0x10000000, "f010000000"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendLength(out, c.length);
    EXPECT_EQ(Hex(out), c.prefix) << "length " << c.length;
  }
}

// The test client's independent encoder against the simulator's decoder, fed in
// awkward slices so that prefixes and words straddle reads.
TEST(WireTest, ReaderReassemblesSentencesFromAnySlicing) {
  const Sentence first = {"/ip/hotspot/user/print", std::string(0x7F, 'a'), std::string(0x80, 'b'),
                          std::string(0x4000, 'c'), std::string(0x200000, 'd')};
  const Sentence second = {"/quit"};
  const std::string stream =
      routersim::testing::Encode(first) + std::string(1, '\0') + routersim::testing::Encode(second);
  // A slice of 1 splits every prefix, a slice of 3 leaves multi-byte prefixes and words cut at
  // varying offsets, and the whole-stream slice delivers everything at once.
  for (size_t slice : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
    SentenceReader reader;
    std::vector<Sentence> got;
    Sentence s;
    for (size_t pos = 0; pos < stream.size(); pos += slice) {
      reader.Feed(stream.data() + pos, std::min(slice, stream.size() - pos));
      SentenceReader::Result r;
      while ((r = reader.Next(s)) == SentenceReader::Result::kSentence) got.push_back(s);
      // After each feed, every complete sentence has been drained, so the reader must be waiting
      // for more, never reporting malformed input.
      ASSERT_EQ(r, SentenceReader::Result::kNeedMore);
    }
    ASSERT_EQ(got.size(), 2U) << "slice " << slice;  // the lone empty word is skipped
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1], second);
  }
}

TEST(WireTest, ReaderRefusesReservedBytesAndOversizedWords) {
  for (const std::string& bad : {std::string("\xF8", 1), std::string("\xFF\x00", 2),
                                 std::string("\xF0\x7F\xFF\xFF\xFF", 5)}) {
    SentenceReader reader;
    reader.Feed(bad.data(), bad.size());
    Sentence s;
    EXPECT_EQ(reader.Next(s), SentenceReader::Result::kMalformed) << Hex(bad);
  }
}

TEST(WireTest, EncodeSentenceEndsWithEmptyWord) {
  // The expected string is 15 bytes: a length byte 5 with "!done", a length byte 7 with "=ret=*1",
  // then the terminating 0 byte.
  EXPECT_EQ(EncodeSentence({"!done", "=ret=*1"}), std::string("\x05!done\x07=ret=*1\x00", 15));
}

}  // namespace
}  // namespace routersim::wire
