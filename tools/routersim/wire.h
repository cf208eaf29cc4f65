// The RouterOS API framing as the router side sees it: words with a variable-length
// length prefix, sentences ended by an empty word. Kept apart from the program's own
// client codec on purpose, so that the two implementations check each other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace routersim::wire {

using Sentence = std::vector<std::string>;

// Words longer than this close the connection instead of growing the buffer.
inline constexpr size_t kMaxWordLength = size_t{16} * 1024 * 1024;

void AppendLength(std::string& out, size_t length);
void AppendWord(std::string& out, std::string_view word);
// The words followed by the terminating empty word.
std::string EncodeSentence(const Sentence& words);

// Incremental decoder: bytes go in as they arrive from the socket, whatever the
// segment boundaries; complete sentences come out.
class SentenceReader {
 public:
  enum class Result { kNeedMore, kSentence, kMalformed };

  void Feed(const char* data, size_t size) { buffer_.append(data, size); }
  // Takes the next complete sentence into `out`. kMalformed is final: a reserved
  // control byte (>= 0xF8) or an oversized word leaves the stream unframeable.
  Result Next(Sentence& out);

 private:
  std::string buffer_;
  size_t pos_ = 0;  // start of the first unconsumed word
  Sentence pending_;
};

}  // namespace routersim::wire
