// The typing backends behind native::TypingBackend, built from the session's choice.
#include <mutex>
#include <optional>
#include <thread>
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

// GNOME and KDE Plasma: the RemoteDesktop portal's keyboard, one session held until stop(). KDE
// starts it without a word at the first dictation, and again after the desktop ended it. GNOME
// asks with a dialog for every new session, so there it is asked for only by allow() (at
// start-up and from Settings), on a thread of its own, and never in the middle of a dictation.
// Failures come back in the user's words, the text being kept in History.
class RemoteDesktopBackend final : public TypingBackend {
 public:
  explicit RemoteDesktopBackend(bool asks_with_dialog) : asks_with_dialog_(asks_with_dialog) {}
  ~RemoteDesktopBackend() override { stop(); }

  tl::expected<void, std::string> type(std::string_view utf8, TypingTrace* trace) override {
    const std::scoped_lock lock(mutex_);
    if (stopped_) return tl::unexpected(std::string("typing has stopped: Dictora is quitting"));
    if (!typer_ && asks_with_dialog_) return tl::unexpected(not_held_locked());
    if (!typer_) {
      auto started = portal::RemoteDesktopTyper::start();
      if (!started) return tl::unexpected(in_user_words(started.error()));
      typer_ = std::move(*started);
    }
    auto typed = typer_->type(utf8, trace);
    if (typed) return typed;
    const auto failure = portal::failure_of(typed.error());
    if (failure == portal::Failure::SessionClosed) {
      typer_.reset();
      if (asks_with_dialog_) last_failure_ = failure;
    }
    return tl::unexpected(in_user_words(typed.error()));
  }

  tl::expected<void, std::string> allow() override {
    const std::scoped_lock lock(mutex_);
    if (stopped_) return tl::unexpected(std::string("typing has stopped: Dictora is quitting"));
    if (typer_ || asking_ || !asks_with_dialog_) return {};
    asking_ = true;
    // The thread before sets asking_ last and then only returns, so this join is short.
    asker_ = std::jthread([this](std::stop_token stop) { ask(std::move(stop)); });
    return {};
  }

  void stop() override {
    std::jthread asker;
    {
      const std::scoped_lock lock(mutex_);
      stopped_ = true;
      asker = std::move(asker_);
    }
    asker = {};  // stops the dialog's wait, and joins
    const std::scoped_lock lock(mutex_);
    typer_.reset();
  }

  session::TyperKind kind() const override { return session::TyperKind::RemoteDesktopPortal; }

  std::optional<std::string> unavailable() const override {
    const std::scoped_lock lock(mutex_);
    if (typer_ || !asks_with_dialog_) return std::nullopt;
    return not_held_locked();
  }

 private:
  void ask(std::stop_token stop) {
    portal::TyperOptions options;
    options.stop = std::move(stop);
    auto started = portal::RemoteDesktopTyper::start(options);
    if (!started) (void)in_user_words(started.error());
    const std::scoped_lock lock(mutex_);
    if (started) {
      logging::info("quorbin::typing", "the remote-desktop portal's keyboard is allowed");
      typer_ = std::move(*started);
    } else {
      last_failure_ = portal::failure_of(started.error());
    }
    asking_ = false;
  }

  // Why there is no session on GNOME, and what to do.
  std::string not_held_locked() const {
    if (asking_) {
      return "Dictora is waiting for your answer in the desktop's remote-desktop dialog: turn "
             "on \"Allow remote interaction\" and press Share. Your text is kept in History.";
    }
    if (last_failure_ == portal::Failure::SessionClosed) {
      return "Dictora lost the permission to type: the desktop ended it. Press \"Allow typing\" "
             "in Settings to ask again. Your text is kept in History.";
    }
    if (last_failure_ == portal::Failure::NoPortal) return portal::user_message(*last_failure_);
    return "Dictora may not type yet: the desktop's permission to control the keyboard was not "
           "given. Press \"Allow typing\" in Settings, then turn on \"Allow remote "
           "interaction\" and press Share in the desktop's dialog. Your text is kept in History.";
  }

  static std::string in_user_words(const std::string& error) {
    logging::warn("quorbin::typing", "the remote-desktop portal did not type",
                  {logging::text("error", error)});
    const auto failure = portal::failure_of(error);
    if (failure == portal::Failure::Other) return error;
    return portal::user_message(failure);
  }

  const bool asks_with_dialog_;
  mutable std::mutex mutex_;
  bool stopped_ = false;
  bool asking_ = false;
  std::optional<portal::Failure> last_failure_;
  std::unique_ptr<portal::RemoteDesktopTyper> typer_;
  std::jthread asker_;
};

}  // namespace

std::unique_ptr<TypingBackend> make_typer(const session::Choice& choice) {
  switch (choice.typer) {
    case session::TyperKind::Xtest:
      return std::make_unique<XtestBackend>();
    case session::TyperKind::VirtualKeyboard:
      return std::make_unique<VirtualKeyboardBackend>();
    case session::TyperKind::RemoteDesktopPortal:
      return std::make_unique<RemoteDesktopBackend>(choice.chord !=
                                                    session::ChordSource::KGlobalAccel);
    case session::TyperKind::Unavailable:
      break;
  }
  return std::make_unique<NoTyping>(choice.typer_reason);
}

}  // namespace native
