// Private to the framework layer: the seam between the application and its web half. The web half
// (the WebKitGTK windows, the dictora:// scheme, the script messages and the page script) is a
// module of its own, carried inside the executable and loaded when the first window opens, so a
// process that only sits in the tray never maps WebKitGTK and what it brings (GStreamer, the
// speech voices, Mesa).
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "native/framework.h"
#include "native/window_list.h"

namespace native {

struct WindowRec;  // one window and its web view (gtk_window_list.h, inside the module)

// The module's windows. Main thread only, like every WindowList.
class WebWindows : public WindowList {
 public:
  // Sends one event to every window: at once to a loaded page, queued for one still loading.
  virtual void deliver_all(const std::string& name, const std::string& payload) = 0;
  virtual WindowRec* find_rec(const std::string& label) const = 0;
  virtual GtkWindow* gtk_window(const std::string& label) const = 0;
  // Makes the web context now rather than with the first window (a driver connects at start).
  virtual void start_context() = 0;
};

// Called by the module once its last page has gone: the memory the windows held is given back
// (the heap's free pages, and a few seconds later the clean pages of the libraries).
void give_back_web_memory();

// The module's one entry point: the window list of `app`, handed over to the caller.
inline constexpr const char* kWebEntryName = "dictora_web_windows";
using WebEntry = WebWindows* (*)(App::Impl& app);

}  // namespace native
