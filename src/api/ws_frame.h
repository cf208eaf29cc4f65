// The one writer of the JSON messages that the WebSocket streams send:
// {"type":...,"data":...} and a line feed, strings written as in every result.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace corvane::api {

// The statistics stream writes its messages as records (type, then data); the
// terminal writes them as free-form objects, in name order (data, then type).
// The pages read them either way; each stream keeps the bytes it has always sent.
enum class FrameOrder { kTypeFirst, kDataFirst };

std::string WebSocketFrame(std::string_view type, boost::json::value data, FrameOrder order);

}  // namespace corvane::api
