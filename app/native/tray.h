// The tray icon (StatusNotifierItem through libayatana-appindicator3) with its menu.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace native {

class App;

struct TrayItem {
  std::string id;
  std::string label;
};

struct TraySpec {
  std::string id = "com.quorbin.app";
  std::string icon_png;  // PNG bytes of the icon (written to a runtime file for the tray host)
  std::vector<TrayItem> items;
  std::function<void(const std::string& id)> on_menu;  // a menu item was chosen (main thread)
  // The item that the host's "secondary activate" (a middle click on the icon) chooses, "" for
  // none. A StatusNotifierItem host opens the menu on a left click and reports no plain click,
  // so this is the only click the application can act on; it reaches on_menu with this id.
  std::string secondary_activate_item;
};

class Tray {
 public:
  // Builds the indicator and its menu on the main thread. Without a tray host on the session
  // bus the indicator still builds (it appears when a host shows up).
  static tl::expected<std::unique_ptr<Tray>, std::string> create(App& app, TraySpec spec);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a tray host currently shows the icon (false without one; the app still runs).
  bool shown() const;
  // Acts as if the item with `id` was chosen (test hooks and tests).
  void activate_item(const std::string& id);

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace native
