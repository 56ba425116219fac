/*
 * Implements a queue from any number of senders to one receiver, over a shared core whose state is
 * guarded by its mutex. channel() makes both ends; copying a Sender raises the sender count and
 * release() lowers it, so zero tells the receiver that nothing more can arrive. Messages already
 * queued are still delivered after the last sender goes, oldest first. Once the receiver is
 * destroyed, the queue is emptied and send() returns false.
 */
#include "dictation/orchestrator.h"

namespace dictation::orchestrator {

Sender::Sender(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

Sender::Sender(const Sender& other) : core_(other.core_) {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

Sender& Sender::operator=(const Sender& other) {
  if (this == &other) return *this;
  release();
  core_ = other.core_;
  if (core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  return *this;
}

// The moved-from sender hands over its share of the count, so the count stays as it is. Left
// without a core, it sends nothing and its destructor does nothing.
Sender::Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}

Sender& Sender::operator=(Sender&& other) noexcept {
  if (this == &other) return *this;
  release();
  core_ = std::move(other.core_);
  return *this;
}

Sender::~Sender() {
  release();
}

void Sender::release() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    --core_->senders;
  }
  // The receiver may be waiting for the last sender to go.
  core_->ready.notify_all();
  core_.reset();
}

bool Sender::send(state_machine::Event event, std::uint64_t stamp) const {
  if (!core_) return false;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return false;
    core_->queue.push_back(Message{event, stamp});
  }
  core_->ready.notify_one();
  return true;
}

Receiver::~Receiver() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  core_->receiver_alive = false;
  core_->queue.clear();
}

std::optional<Message> Receiver::recv(std::stop_token stop) {
  std::unique_lock lock(core_->mutex);
  core_->ready.wait(lock, stop, [&] { return !core_->queue.empty() || core_->senders == 0; });
  // Stop wins over waiting messages: they stay in the queue and this call returns none.
  if (stop.stop_requested()) return std::nullopt;
  if (core_->queue.empty()) return std::nullopt;
  Message m = core_->queue.front();
  core_->queue.pop_front();
  return m;
}

std::optional<Message> Receiver::recv_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(core_->mutex);
  core_->ready.wait_for(lock, limit, [&] { return !core_->queue.empty() || core_->senders == 0; });
  // Empty here means either that the time ran out or that no sender is left; the caller cannot
  // tell which.
  if (core_->queue.empty()) return std::nullopt;
  Message m = core_->queue.front();
  core_->queue.pop_front();
  return m;
}

std::pair<Sender, Receiver> channel() {
  auto core = std::make_shared<detail::ChannelCore>();
  // The sender is built from a copy of the pointer, because the receiver then takes the original
  // by move.
  Sender sender(core);
  return {std::move(sender), Receiver(std::move(core))};
}

}  // namespace dictation::orchestrator
