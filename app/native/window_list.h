// Web-view windows looked up by label. Main thread only (App::run_on_main from elsewhere).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace native {

// A window to create: its page is a path on the application's own origin ("/history.html").
struct WindowSpec {
  std::string label;
  std::string title;
  std::string page;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  // How the window maps. Unfocused: it does not take the keyboard focus from the window that has
  // it (on X11 it maps with a user time of 0). Minimized: unfocused and minimised as well,
  // reachable from the task bar without covering anything.
  enum class Mapping { Focused, Unfocused, Minimized };
  Mapping mapping = Mapping::Focused;
};

class WindowList {
 public:
  virtual ~WindowList() = default;

  // Creates and shows a window whose web view loads dictora://localhost<page>. Fails when the
  // label is taken or the page is not an absolute path.
  virtual tl::expected<void, std::string> create(const WindowSpec& spec) = 0;
  virtual bool exists(const std::string& label) const = 0;
  // Brings the window to the front and gives it focus (gtk_window_present). A minimised window is
  // left as it is; so is every window while the focus guard holds. Returns false when there is no
  // such window.
  virtual bool present(const std::string& label) = 0;
  // Restores a minimised window; false when there is no such window.
  virtual bool unminimize(const std::string& label) = 0;
  // Shows a hidden window; false when there is no such window.
  virtual bool show(const std::string& label) = 0;
  // Hides the window without closing it; false when there is no such window.
  virtual bool hide(const std::string& label) = 0;
  // Gives the window the keyboard focus and brings it to the front, whatever its state; false
  // when there is no such window.
  virtual bool focus(const std::string& label) = 0;
  // Closes the window as the user would (delete-event, then destroy); the closed hook runs.
  // Returns false when there is no such window.
  virtual bool close(const std::string& label) = 0;
  // Labels of the open windows, in creation order.
  virtual std::vector<std::string> labels() const = 0;
  // Position of the window's outer frame in physical pixels, and moving it there.
  virtual tl::expected<std::pair<int, int>, std::string> outer_position(
      const std::string& label) const = 0;
  virtual tl::expected<void, std::string> set_position(const std::string& label, int x, int y) = 0;
  // The current URI of the window's web view ("" when there is no such window).
  virtual std::string uri(const std::string& label) const = 0;
  // Whether the window's page has finished loading (events are delivered directly).
  virtual bool page_ready(const std::string& label) const = 0;
  // Runs after a window has been destroyed, with its label.
  virtual void set_closed_hook(std::function<void(const std::string& label)> hook) = 0;

  // Makes the window's page and starts loading it, without showing anything or counting as open:
  // a create() of the same label and page soon after shows that page, sooner. Harmless when no
  // window follows (only its memory is spent).
  virtual void prepare(const WindowSpec&) {}

  // While `busy` answers true, no window takes the keyboard focus: create() maps unfocused and
  // present() leaves the window where it is. Main thread; `busy` is asked there.
  virtual void set_focus_guard(std::function<bool()> /*busy*/) {}
};

}  // namespace native
