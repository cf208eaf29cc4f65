/*
 * Encodes words as length-prefixed byte strings and sentences as words ended by a zero-length
 * word, and decodes a growing byte buffer back into sentences one at a time. The decoder gathers
 * words into a pending list, hands that list out when it meets a zero length, and compacts its
 * buffer only when complete input runs out.
 */
#include "routersim/wire.h"

#include <cstdint>

namespace routersim::wire {

void AppendLength(std::string& out, size_t length) {
  auto put = [&out](uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
  };
  // Each wider form sets one more high marker bit: 200 takes two bytes, 200|0x8000 = 0x80C8,
  // written 0x80 0xC8.
  if (length < 0x80) {
    put(length, 1);
  } else if (length < 0x4000) {
    put(length | 0x8000, 2);
  } else if (length < 0x200000) {
    put(length | 0xC00000, 3);
  } else if (length < 0x10000000) {
    put(length | 0xE0000000, 4);
  } else {
    out.push_back(static_cast<char>(0xF0));
    put(length & 0xFFFFFFFF, 4);
  }
}

void AppendWord(std::string& out, std::string_view word) {
  AppendLength(out, word.size());
  out.append(word);
}

std::string EncodeSentence(const Sentence& words) {
  std::string out;
  for (const auto& w : words) AppendWord(out, w);
  out.push_back('\0');
  return out;
}

SentenceReader::Result SentenceReader::Next(Sentence& out) {
  for (;;) {
    const size_t avail = buffer_.size() - pos_;
    if (avail == 0) break;
    const auto byte = [this](size_t i) { return static_cast<uint8_t>(buffer_[pos_ + i]); };
    const uint8_t first = byte(0);
    size_t prefix = 0;
    uint64_t length = 0;
    if (first < 0x80) {
      prefix = 1;
      length = first;
    } else if (first < 0xC0) {
      prefix = 2;
    } else if (first < 0xE0) {
      prefix = 3;
    } else if (first < 0xF0) {
      prefix = 4;
    } else if (first == 0xF0) {
      prefix = 5;
    } else {
      return Result::kMalformed;
    }
    // An incomplete prefix or word leaves pos_ at its start, so parsing resumes there after the
    // next Feed.
    if (avail < prefix) break;
    if (prefix > 1) {
      // The first byte keeps its value bits after the marker bits; 0xF0 carries none.
      const uint8_t masks[] = {0, 0, 0x3F, 0x1F, 0x0F, 0x00};
      length = first & masks[prefix];
      // For 0x80 0xC8, mask 0x3F leaves 0, then (0<<8)|0xC8 gives 200.
      for (size_t i = 1; i < prefix; ++i) length = (length << 8) | byte(i);
    }
    // This is checked before the word's bytes arrive, so an oversized length fails at once rather
    // than being buffered.
    if (length > kMaxWordLength) return Result::kMalformed;
    if (avail < prefix + length) break;
    const size_t start = pos_ + prefix;
    pos_ = start + length;
    if (length == 0) {
      out = std::move(pending_);
      pending_.clear();
      // An empty sentence (a lone empty word) carries nothing and is skipped.
      if (out.empty()) continue;
      return Result::kSentence;
    }
    pending_.emplace_back(buffer_, start, length);
  }
  // Drop consumed bytes so the buffer holds at most one partial word.
  buffer_.erase(0, pos_);
  pos_ = 0;
  return Result::kNeedMore;
}

}  // namespace routersim::wire
