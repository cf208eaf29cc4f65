// UTF-8 checks shared by the JSON writer, the request decoder and the quoting of
// texts in messages. A byte that does
// not start a valid sequence (stray continuation, overlong form, surrogate, beyond
// U+10FFFF, cut short) is one invalid byte on its own; the next byte is examined
// afresh, so a broken sequence of three bytes yields up to three replacements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Length (1 to 4) of the valid UTF-8 sequence at the front of `s`, or 0 if `s` is
// empty or does not begin with one.
std::size_t Utf8SequenceLength(std::string_view s);
// Utf8SequenceLength, with the sequence's code point in `cp` when it is valid.
std::size_t DecodeUtf8(std::string_view s, std::uint32_t& cp);

// `s` with each invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

}  // namespace corvane
