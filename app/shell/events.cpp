// Tray, run-event and second-launch handlers. All but the second-launch callback run on the main
// thread; window work goes through shell::open_or_focus, which posts when it has to.
#include <algorithm>

#include "shell/setup.h"
#include "shell/windows.h"

namespace shell {

std::atomic<bool> USER_REQUESTED_EXIT{false};

bool on_app_event_exit_requested(std::optional<int>) {
  return !USER_REQUESTED_EXIT.load(std::memory_order_seq_cst);
}

void on_tray_menu(native::App& app, std::string_view id) {
  if (id == "history") {
    (void)shell::open_or_focus(app);
  } else if (id == "settings") {
    (void)shell::cmd_open_settings_window(app);
  } else if (id == "quit") {
    USER_REQUESTED_EXIT.store(true, std::memory_order_seq_cst);
    app.request_exit(0);
  }
}

void on_second_launch(native::App& app, const std::vector<std::string>&, const std::string&) {
  (void)shell::open_or_focus(app);
}

bool started_at_login(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kAutostartArg) != args.end();
}

bool should_open_first_window(const std::vector<std::string>& args, bool restarted,
                              bool marker_existed) {
  return !(started_at_login(args) && !restarted && marker_existed);
}

}  // namespace shell
