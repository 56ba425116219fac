// Stub: being implemented.
#include "native/framework.h"

#include "native/window_list.h"

namespace native {

// Lets a page command be answered once: ok() and err() both turn their argument into an Answer and
// hand it to finish(), which tests and sets `done` before it calls `deliver`. The State sits
// behind a shared_ptr, so moving a Responder carries the callback and the flag along together and
// leaves the old object with a null state.
struct Responder::State {
  std::function<void(Answer)> deliver;
  bool done = false;
};
Responder::Responder(std::function<void(Answer)> deliver)
    : state_(std::make_shared<State>(State{std::move(deliver)})) {}
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&&) noexcept = default;
Responder::~Responder() = default;
void Responder::ok(nlohmann::json value) { finish(std::move(value)); }
void Responder::err(std::string text) { finish(tl::unexpected(std::move(text))); }
// The flag is set before `deliver` runs, so a callback that answers again through the same state
// returns at the guard. A moved-from responder has no state and drops the answer.
void Responder::finish(Answer answer) {
  if (!state_ || state_->done) return;
  state_->done = true;
  state_->deliver(std::move(answer));
}
// Also false for a moved-from responder, so false alone does not mean that this object can still
// answer.
bool Responder::answered() const { return state_ && state_->done; }

struct App::Impl {
  std::vector<std::string> args;
};
App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;
tl::expected<std::unique_ptr<App>, std::string> App::create(int, char**) {
  return tl::unexpected(std::string("not implemented"));
}
bool App::is_main_thread() const { return true; }
void App::assert_main_thread() const {}
tl::expected<void, std::string> App::post_to_main(std::function<void()>) { return {}; }
tl::expected<void, std::string> App::run_on_main(std::function<void()>) { return {}; }
int App::run() { return 0; }
void App::request_exit(int) {}
void App::set_exit_requested_hook(ExitRequestedHook) {}
void App::set_asset_resolver(AssetResolver) {}
void App::set_command_handler(CommandHandler) {}
void App::set_permission_check(PermissionCheck) {}
void App::set_window_icon_png(std::string) {}
WindowList& App::windows() { return *static_cast<WindowList*>(nullptr); }
void App::emit(std::string, nlohmann::json) {}
void App::set_event_observer(EventObserver) {}
tl::expected<void, std::string> App::set_clipboard_text(std::string) { return {}; }
void App::add_before_restart(std::function<void()>) {}
std::string App::restart() { return "not implemented"; }
const std::vector<std::string>& App::args() const { return impl_->args; }
App::Impl& App::impl() { return *impl_; }
bool pump_until(const std::function<bool()>& done, int) { return done(); }

}  // namespace native
