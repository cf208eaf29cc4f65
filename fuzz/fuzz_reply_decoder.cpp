// Drives ReplyDecoder with arbitrary bytes split into arbitrary reads, the way
// the transport feeds it: each read is appended to the unconsumed tail and the
// decoder is offered the whole buffer again.
//
// Input layout: byte 0 chooses how the rest is cut into reads (see ChunkPlan);
// the remaining bytes are the stream from the router.
//
// Besides memory errors (caught by the sanitizers) this checks that
//  - Feed never reports more bytes than it was given;
//  - once finished (kDone or kFailed) Feed consumes nothing;
//  - while it needs more, what it left over holds no whole word;
//  - a failure always carries an error;
//  - the outcome does not depend on how the stream was cut into reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "routeros/wire.h"

namespace {

using corvane::routeros::AppendLength;
using corvane::routeros::DecodeLength;
using corvane::routeros::LengthPrefix;
using corvane::routeros::Reply;
using corvane::routeros::ReplyDecoder;

// How the stream is cut into reads. The top two bits of the seed pick the
// pattern, the low six a size: fixed small reads (down to one byte), fixed
// reads in KiB, reads of varying size, or everything at once.
class ChunkPlan {
 public:
  explicit ChunkPlan(std::uint8_t seed)
      : mode_(seed >> 6), size_((seed & 0x3F) + 1u), rng_(seed * 2654435761u + 1u) {}

  std::size_t Next(std::size_t remaining) {
    std::size_t n = remaining;
    switch (mode_) {
      case 0:
        n = size_;
        break;
      case 1:
        n = size_ * 1024;
        break;
      case 2:
        rng_ ^= rng_ << 13;
        rng_ ^= rng_ >> 17;
        rng_ ^= rng_ << 5;
        n = 1 + rng_ % size_;
        break;
      default:
        break;
    }
    return n < remaining ? n : remaining;
  }

 private:
  unsigned mode_;
  std::size_t size_;
  std::uint32_t rng_;
};

// A tail the decoder left behind must start an unfinished word: either its
// prefix is cut short or the word it announces has not fully arrived.
bool HoldsNoWholeWord(std::string_view tail) {
  const LengthPrefix p = DecodeLength(tail);
  if (p.status == LengthPrefix::Status::kIncomplete) return true;
  if (p.status == LengthPrefix::Status::kInvalid) return false;
  return tail.size() - p.prefix_size < p.length;
}

void CheckFinishedDecoderIsInert(ReplyDecoder& decoder, std::string_view more) {
  FUZZ_CHECK(decoder.Feed(more) == 0);
  FUZZ_CHECK(decoder.Feed(std::string_view("\x03!re\x00", 5)) == 0);
}

bool SameReply(const Reply& a, const Reply& b) {
  if (a.re.size() != b.re.size()) return false;
  for (std::size_t i = 0; i < a.re.size(); ++i) {
    if (a.re[i].attributes() != b.re[i].attributes()) return false;
  }
  return a.done.attributes() == b.done.attributes();
}

// Lengths must survive a round trip through the prefix encoding.
void CheckLengthRoundTrip(std::string_view stream) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && i < stream.size(); ++i) {
    v = (v << 8) | static_cast<std::uint8_t>(stream[i]);
  }
  std::string encoded;
  AppendLength(v, encoded);
  const LengthPrefix p = DecodeLength(encoded);
  FUZZ_CHECK(p.status == LengthPrefix::Status::kComplete);
  FUZZ_CHECK(p.prefix_size == encoded.size());
  FUZZ_CHECK(p.length == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ChunkPlan plan(data[0]);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckLengthRoundTrip(stream);

  ReplyDecoder chunked;
  std::string buf;
  std::size_t pos = 0;
  while (chunked.state() == ReplyDecoder::State::kNeedMore && pos < stream.size()) {
    const std::size_t n = plan.Next(stream.size() - pos);
    buf.append(stream.substr(pos, n));
    pos += n;
    const std::size_t used = chunked.Feed(buf);
    FUZZ_CHECK(used <= buf.size());
    buf.erase(0, used);
    if (chunked.state() == ReplyDecoder::State::kNeedMore) {
      FUZZ_CHECK(HoldsNoWholeWord(buf));
    }
  }
  if (chunked.state() != ReplyDecoder::State::kNeedMore) {
    CheckFinishedDecoderIsInert(chunked, buf);
    CheckFinishedDecoderIsInert(chunked, stream.substr(pos));
  }
  if (chunked.state() == ReplyDecoder::State::kFailed) FUZZ_CHECK(chunked.error().has_value());
  if (chunked.device_error()) FUZZ_CHECK(chunked.error().has_value());

  // The same stream in a single read must end the same way.
  ReplyDecoder whole;
  const std::size_t used = whole.Feed(stream);
  FUZZ_CHECK(used <= stream.size());
  FUZZ_CHECK(whole.state() == chunked.state());
  FUZZ_CHECK(whole.device_error() == chunked.device_error());
  FUZZ_CHECK(whole.error().has_value() == chunked.error().has_value());
  if (whole.error()) FUZZ_CHECK(whole.error()->message == chunked.error()->message);
  FUZZ_CHECK(SameReply(whole.reply(), chunked.reply()));
  return 0;
}
