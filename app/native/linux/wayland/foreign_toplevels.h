// Private to the Wayland layer: the compositor's list of toplevel windows through
// wlr-foreign-toplevel-management (sway, Hyprland), native Wayland windows included.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace native::wayland {

struct Toplevel {
  std::string title;
  std::string app_id;
  bool activated = false;
  bool minimized = false;
};

// One connection kept for the object's life. A thread of its own reads the compositor's events
// as they come, so a busy desktop never fills the connection between two reads; dropping the
// object stops that thread and closes the connection.
class ForeignToplevels {
 public:
  // Nothing when the compositor cannot be reached or does not offer the protocol. Returns once
  // the compositor has announced every toplevel it has.
  static std::unique_ptr<ForeignToplevels> connect();
  struct State;
  explicit ForeignToplevels(std::unique_ptr<State> state);  // starts the reader
  ~ForeignToplevels();
  ForeignToplevels(const ForeignToplevels&) = delete;
  ForeignToplevels& operator=(const ForeignToplevels&) = delete;

  // The toplevels as of their last complete update (the activated one first, then in the
  // order the compositor announced them); nothing once the connection is lost.
  std::optional<std::vector<Toplevel>> list() const;

 private:
  std::unique_ptr<State> state_;
  std::jthread reader_;
};

}  // namespace native::wayland
