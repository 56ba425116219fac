// The typing backends behind native::TypingBackend, built from the session's choice.
#include <mutex>
#include <utility>

#include "core/logging.h"
#include "native/linux/portal/remote_desktop.h"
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

// KDE Plasma: the RemoteDesktop portal's keyboard. Its session opens at the first dictation (KDE
// asks nothing) and is held until stop(); one the desktop ended is opened again at the next
// dictation. Failures come back in the user's words, the text being kept in History.
class RemoteDesktopBackend final : public TypingBackend {
 public:
  tl::expected<void, std::string> type(std::string_view utf8, TypingTrace* trace) override {
    const std::scoped_lock lock(mutex_);
    if (stopped_) return tl::unexpected(std::string("typing has stopped: Dictora is quitting"));
    if (!typer_) {
      auto started = portal::RemoteDesktopTyper::start();
      if (!started) return tl::unexpected(in_user_words(started.error()));
      typer_ = std::move(*started);
    }
    auto typed = typer_->type(utf8, trace);
    if (typed) return typed;
    if (portal::failure_of(typed.error()) == portal::Failure::SessionClosed) typer_.reset();
    return tl::unexpected(in_user_words(typed.error()));
  }
  void stop() override {
    const std::scoped_lock lock(mutex_);
    stopped_ = true;
    typer_.reset();
  }
  session::TyperKind kind() const override { return session::TyperKind::RemoteDesktopPortal; }

 private:
  static std::string in_user_words(const std::string& error) {
    logging::warn("quorbin::typing", "the remote-desktop portal did not type",
                  {logging::text("error", error)});
    const auto failure = portal::failure_of(error);
    if (failure == portal::Failure::Other) return error;
    return portal::user_message(failure);
  }

  std::mutex mutex_;
  bool stopped_ = false;
  std::unique_ptr<portal::RemoteDesktopTyper> typer_;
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
      if (choice.chord == session::ChordSource::KGlobalAccel)
        return std::make_unique<RemoteDesktopBackend>();
      return std::make_unique<NoTyping>(std::string(kNoPortalTyper));
    case session::TyperKind::Unavailable:
      break;
  }
  return std::make_unique<NoTyping>(choice.typer_reason);
}

}  // namespace native
