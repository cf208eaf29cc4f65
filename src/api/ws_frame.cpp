/*
 * Builds a WebSocket message from a type and its data, inserting the two keys in the requested
 * order before ResultBody writes it.
 */
#include "api/ws_frame.h"

#include <utility>

#include <boost/json/object.hpp>

#include "api/json.h"

namespace corvane::api {

std::string WebSocketFrame(std::string_view type, boost::json::value data, FrameOrder order) {
  boost::json::object frame;
  // The object keeps insertion order, so this branch decides the key order in the output.
  if (order == FrameOrder::kTypeFirst) {
    frame["type"] = type;
    frame["data"] = std::move(data);
  } else {
    frame["data"] = std::move(data);
    frame["type"] = type;
  }
  return ResultBody(frame);
}

}  // namespace corvane::api
