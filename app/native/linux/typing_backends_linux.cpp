// The typing backends behind native::TypingBackend, built from the session's choice.
#include <utility>

#include "native/linux/wayland/virtual_keyboard.h"
#include "native/typing.h"

namespace native {
namespace {

class XtestBackend final : public TypingBackend {
 public:
  tl::expected<void, std::string> type(std::string_view utf8, TypingTrace* trace) override {
    return typer_.type(utf8, trace);
  }
  void stop() override { typer_.stop(); }
  session::TyperKind kind() const override { return session::TyperKind::Xtest; }

 private:
  Typer typer_;
};

class VirtualKeyboardBackend final : public TypingBackend {
 public:
  tl::expected<void, std::string> type(std::string_view utf8, TypingTrace* trace) override {
    return keyboard_.type(utf8, trace);
  }
  void stop() override { keyboard_.stop(); }
  session::TyperKind kind() const override { return session::TyperKind::VirtualKeyboard; }

 private:
  wayland::VirtualKeyboard keyboard_;
};

class NoTyping final : public TypingBackend {
 public:
  explicit NoTyping(std::string reason) : reason_(std::move(reason)) {}
  tl::expected<void, std::string> type(std::string_view, TypingTrace*) override {
    return tl::unexpected("cannot type here: " + reason_);
  }
  void stop() override {}
  session::TyperKind kind() const override { return session::TyperKind::Unavailable; }
  std::optional<std::string> unavailable() const override { return reason_; }

 private:
  std::string reason_;
};

constexpr std::string_view kNoPortalTyper =
    "typing through the desktop's remote input portal is not built into this version";

}  // namespace

std::unique_ptr<TypingBackend> make_typer(const session::Choice& choice) {
  switch (choice.typer) {
    case session::TyperKind::Xtest:
      return std::make_unique<XtestBackend>();
    case session::TyperKind::VirtualKeyboard:
      return std::make_unique<VirtualKeyboardBackend>();
    case session::TyperKind::RemoteDesktopPortal:
      return std::make_unique<NoTyping>(std::string(kNoPortalTyper));
    case session::TyperKind::Unavailable:
      break;
  }
  return std::make_unique<NoTyping>(choice.typer_reason);
}

}  // namespace native
