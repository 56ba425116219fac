// Private to the framework layer: the application's windows as the rest of the process sees them.
// Until the first window opens there are none and the web module is not loaded; creating one
// loads it, and from then on every call goes to the module's window list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native/linux/framework_impl.h"
#include "native/linux/web_module.h"

namespace native {

class PageWindows final : public WindowList {
 public:
  explicit PageWindows(App::Impl& app) : app_(app) {}
  ~PageWindows() override;

  tl::expected<void, std::string> create(const WindowSpec& spec) override;
  bool exists(const std::string& label) const override {
    auto* web = loaded();
    return web && web->exists(label);
  }
  bool present(const std::string& label) override {
    auto* web = loaded();
    if (web && guarded()) return web->exists(label);
    return web && web->present(label);
  }
  bool unminimize(const std::string& label) override {
    auto* web = loaded();
    return web && web->unminimize(label);
  }
  bool show(const std::string& label) override {
    auto* web = loaded();
    return web && web->show(label);
  }
  bool hide(const std::string& label) override {
    auto* web = loaded();
    return web && web->hide(label);
  }
  bool focus(const std::string& label) override {
    auto* web = loaded();
    return web && web->focus(label);
  }
  bool close(const std::string& label) override {
    auto* web = loaded();
    return web && web->close(label);
  }
  std::vector<std::string> labels() const override {
    auto* web = loaded();
    return web ? web->labels() : std::vector<std::string>{};
  }
  tl::expected<std::pair<int, int>, std::string> outer_position(
      const std::string& label) const override {
    auto* web = loaded();
    if (!web) return tl::unexpected("window not found: " + label);
    return web->outer_position(label);
  }
  tl::expected<void, std::string> set_position(const std::string& label, int x, int y) override {
    auto* web = loaded();
    if (!web) return tl::unexpected("window not found: " + label);
    return web->set_position(label, x, y);
  }
  std::string uri(const std::string& label) const override {
    auto* web = loaded();
    return web ? web->uri(label) : std::string();
  }
  bool page_ready(const std::string& label) const override {
    auto* web = loaded();
    return web && web->page_ready(label);
  }
  void set_closed_hook(std::function<void(const std::string&)> hook) override;
  void prepare(const WindowSpec& spec) override;
  void set_focus_guard(std::function<bool()> busy) override { busy_ = std::move(busy); }

  void deliver_all(const std::string& name, const std::string& payload) {
    if (auto* web = loaded()) web->deliver_all(name, payload);
  }
  WindowRec* find(const std::string& label) const {
    auto* web = loaded();
    return web ? web->find_rec(label) : nullptr;
  }
  GtkWindow* gtk_window(const std::string& label) const {
    auto* web = loaded();
    return web ? web->gtk_window(label) : nullptr;
  }
  // Loads the web module and makes its web context now.
  tl::expected<void, std::string> start_context();

 private:
  // The module's window list, or null before the first window (main thread only).
  WebWindows* loaded() const {
    app_.owner->assert_main_thread();
    return web_.get();
  }
  tl::expected<WebWindows*, std::string> load();

  // Whether the focus guard holds now.
  bool guarded() const { return busy_ && busy_(); }

  App::Impl& app_;
  std::function<bool()> busy_;
  std::unique_ptr<WebWindows> web_;
  std::function<void(const std::string&)> closed_hook_;
};

}  // namespace native
