/*
 * Answers the focus question in two stages, so that asking never starts a server. The first stage
 * uses only /proc: it reduces the display name to its number and looks for a running process of
 * this user that serves it. Only when one is found does the second stage connect over xcb and read
 * the active window from the root of the default screen. A failure at either stage gives false.
 */
#include "native/linux/x11/xwayland_focus.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/fileio.h"

namespace native::x11 {
namespace {

// The display number of a local display name, none for a remote one.
std::optional<std::string> display_number(std::string_view display) {
  // ":1.0" and "unix:1" both give "1"; "host:1" gives none, since a remote server has no process
  // in the local /proc.
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return std::nullopt;
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return std::string(number);
}

// Whether the process directory is an Xwayland of this user serving `:number`.
bool serves(const std::filesystem::path& proc, const std::string& number) {
  if (fileio::read_file(proc / "comm").value_or("") != "Xwayland\n") return false;
  struct stat owner {};
  if (::stat(proc.c_str(), &owner) != 0 || owner.st_uid != ::getuid()) return false;
  const std::string argv = fileio::read_file(proc / "cmdline").value_or("");
  const std::string wanted = ':' + number;
  // Arguments in cmdline are separated by NUL bytes. Each is compared whole, so ":1" does not
  // match ":10". A last argument without a NUL ends at the size, which also ends the loop.
  for (std::size_t at = 0; at < argv.size();) {
    const std::size_t end = std::min(argv.find('\0', at), argv.size());
    if (argv.compare(at, end - at, wanted) == 0) return true;
    at = end + 1;
  }
  return false;
}

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// The root window's _NET_ACTIVE_WINDOW, 0 when it is None or not set.
xcb_window_t active_window(xcb_connection_t* c, xcb_window_t root) {
  static constexpr std::string_view kName = "_NET_ACTIVE_WINDOW";
  // The 1 is only_if_exists: a name no client has interned yet comes back as None and is not
  // created.
  XcbReply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, kName.size(), kName.data()), nullptr),
      &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return 0;
  XcbReply<xcb_get_property_reply_t> prop(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
                             nullptr),
      &std::free);
  // A missing property has format 0, and one of another type comes back with no value bytes, so
  // the read below needs both checks.
  if (!prop || prop->format != 32 || xcb_get_property_value_length(prop.get()) < 4) return 0;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(prop.get()));
}

}  // namespace

bool xwayland_runs(std::string_view display) {
  const auto number = display_number(display);
  if (!number) return false;
  std::error_code error;
  // Processes come and go while the folder is read: an error ends the search, never throws.
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (serves(it->path(), *number)) return true;
  }
  return false;
}

bool xwayland_window_focused() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !xwayland_runs(display)) return false;
  int screen = 0;
  // xcb_connect returns an object even when it fails, and that too must be disconnected, which the
  // deleter does on every return.
  std::unique_ptr<xcb_connection_t, XcbDisconnect> c(xcb_connect(display, &screen));
  if (xcb_connection_has_error(c.get())) return false;
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screen && roots.rem; ++i) xcb_screen_next(&roots);
  if (!roots.rem) return false;
  return active_window(c.get(), roots.data->root) != 0;
}

}  // namespace native::x11
