// A cap on the open WebSockets of one kind (terminals, statistics streams):
// an endpoint takes a slot before it agrees to upgrade, and the slot comes back
// when the last copy of it is dropped, however the stream ends (a failed
// handshake included).
//
// The slot is a shared pointer because the upgrade function that carries it
// is copyable. Everything runs on the event loop; nothing here is locked.
#pragma once

#include <cstddef>
#include <memory>

namespace corvane::api {

class StreamSlots {
 public:
  using Slot = std::shared_ptr<const void>;

  explicit StreamSlots(std::size_t cap) : state_(std::make_shared<State>(State{cap, 0})) {}

  // A slot, or null when `cap` are taken.
  Slot TryTake() {
    if (state_->taken >= state_->cap) return nullptr;
    ++state_->taken;
    // The deleter shares the count, so a slot may outlive this object.
    return Slot(state_.get(), [state = state_](const void*) { --state->taken; });
  }

  [[nodiscard]] std::size_t taken() const { return state_->taken; }

 private:
  struct State {
    std::size_t cap;
    std::size_t taken;
  };
  std::shared_ptr<State> state_;
};

}  // namespace corvane::api
