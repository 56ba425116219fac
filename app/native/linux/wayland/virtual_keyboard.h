// Private to the Wayland layer: typing through zwp_virtual_keyboard_v1 with a keymap of our own,
// so any character types whatever the user's layout, and that layout is left alone.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "native/typing.h"

namespace native::wayland {

// One virtual keyboard on a connection of its own, made at construction and kept until stop():
// a keyboard just made loses its first keys in some clients. Its calls are serialised.
class VirtualKeyboard {
 public:
  VirtualKeyboard();
  ~VirtualKeyboard();  // stop()
  VirtualKeyboard(const VirtualKeyboard&) = delete;
  VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

  // Errors name the facility: "virtual keyboard: ...". A lost connection is made anew by the
  // next call.
  tl::expected<void, std::string> type(std::string_view utf8, TypingTrace* trace = nullptr);
  void stop();

 private:
  struct Connection;
  tl::expected<void, std::string> connect(TypingTrace& trace);
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  bool stopped_ = false;
};

}  // namespace native::wayland
