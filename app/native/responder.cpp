// The one answer to one page command (platform-neutral).
#include <mutex>

#include "native/framework.h"

namespace native {

struct Responder::State {
  std::mutex mutex;
  std::function<void(Answer)> deliver;
  bool done = false;
};

// The state sits on the heap behind a pointer, so a moved-from Responder holds null and its
// destructor sends nothing.
Responder::Responder(std::function<void(Answer)> deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // Answers the command this object still holds before its state is replaced; otherwise that
    // command's caller would never hear back.
    if (state_ && !answered()) err("command ended without an answer");
    state_ = std::move(other.state_);
  }
  return *this;
}
Responder::~Responder() {
  if (state_ && !answered()) err("command ended without an answer");
}
void Responder::ok(Json value) {
  finish(std::move(value));
}
void Responder::err(std::string text) {
  finish(tl::unexpected(std::move(text)));
}
void Responder::finish(Answer answer) {
  if (!state_) return;
  std::function<void(Answer)> deliver;
  {
    std::lock_guard lock(state_->mutex);
    // The first answer wins: a later ok() or err() returns here and its value is dropped.
    if (state_->done) return;
    state_->done = true;
    deliver = std::move(state_->deliver);
  }
  // Called after the lock is released, so a callback that asks answered() on this object does not
  // deadlock.
  if (deliver) deliver(std::move(answer));
}
bool Responder::answered() const {
  // A moved-from object counts as answered, since the duty to answer went with the state.
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

}  // namespace native
