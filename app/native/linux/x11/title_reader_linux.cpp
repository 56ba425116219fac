/*
 * Lists the names of on-screen windows over one XCB connection that is kept between calls. A read
 * takes the stacking order, sends the attribute and property requests for all windows, and only
 * then collects the replies in the same order, so waiting does not grow by a round trip per
 * window. Each window's replies decide whether it counts and which of its two name properties is
 * used. The atoms interned when the connection opens are needed by every later step, so a
 * connection is kept only once it has opened fully.
 */
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native/linux/x11/title_reader.h"

namespace native::x11 {
namespace {

// XCB replies are malloc'ed; each is freed with free().
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A null reply is fine here: the pointer stays empty and free() is not called.
template <class T>
Reply<T> take(T* reply) {
  return Reply<T>(reply, &std::free);
}

enum AtomIndex {
  kClientListStacking,
  kWmState,
  kWmStateHidden,
  kWmWindowType,
  kWindowTypeDesktop,
  kWindowTypeDock,
  kWmName,
  kUtf8String,
  kAtomCount,
};

// Must stay in the order of AtomIndex, because open() stores the atom of name i at index i.
constexpr std::array<std::string_view, kAtomCount> kAtomNames = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_NAME",
    "UTF8_STRING",
};

// Longest name read, in 32-bit units (64 KiB); a longer one is cut there.
constexpr std::uint32_t kNameUnits = 16384;

// ICCCM STRING properties are Latin-1.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const unsigned char b : bytes) {
    // ASCII is copied; other bytes become two. For example 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 |
    // 0x29 = 0xA9.
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// The view points into the reply, so it must not outlive it. A missing property has format 0 and
// gives an empty view.
std::string_view property_bytes(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(r)),
          static_cast<std::size_t>(xcb_get_property_value_length(r))};
}

// The 32-bit values of a property (atoms, windows); empty when it is missing or of another form.
std::vector<std::uint32_t> property_values(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 32) return {};
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
  // The length is in bytes: 12 bytes hold three values.
  return {v, v + xcb_get_property_value_length(r) / 4};
}

bool holds(const std::vector<std::uint32_t>& values, xcb_atom_t atom) {
  for (const auto v : values) {
    if (v == atom) return true;
  }
  return false;
}

// The requests for one window, sent together so that one round trip serves every window.
struct Pending {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_property_cookie_t state, type, net_name, name;
};

}  // namespace

struct TitleReader::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_NONE;
  std::array<xcb_atom_t, kAtomCount> atoms{};

  ~Connection() {
    if (c) xcb_disconnect(c);
  }

  bool open() {
    int screen_number = 0;
    c = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns an object even when it fails, so `c` is set before this check and the
    // destructor disconnects it either way.
    if (xcb_connection_has_error(c)) return false;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the default screen: display ":0.1" gives number 1, so one step. `rem` reaches 0 if
    // the server has fewer screens.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    root = it.data->root;
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
    for (int i = 0; i < kAtomCount; ++i) {
      cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(kAtomNames[i].size()),
                                   kAtomNames[i].data());
    }
    for (int i = 0; i < kAtomCount; ++i) {
      auto r = take(xcb_intern_atom_reply(c, cookies[i], nullptr));
      if (!r) return false;
      atoms[i] = r->atom;
    }
    return true;
  }

  Reply<xcb_get_property_reply_t> property(xcb_get_property_cookie_t cookie) {
    return take(xcb_get_property_reply(c, cookie, nullptr));
  }

  // The top-level client windows, bottom to top: the window manager's stacking list, or the
  // root's children when no window manager keeps one.
  std::vector<xcb_window_t> stacking() {
    auto list = property(
        xcb_get_property(c, 0, root, atoms[kClientListStacking], XCB_ATOM_WINDOW, 0, 65536));
    // A list that exists but is empty is returned as it is; only a missing or wrongly typed one
    // leads to the root's children.
    if (list && list->type == XCB_ATOM_WINDOW) return property_values(list.get());
    auto tree = take(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
  }

  // Only sends; each result must go through title() once to collect its replies.
  Pending ask(xcb_window_t w) {
    return {xcb_get_window_attributes(c, w),
            xcb_get_property(c, 0, w, atoms[kWmState], XCB_ATOM_ATOM, 0, 64),
            xcb_get_property(c, 0, w, atoms[kWmWindowType], XCB_ATOM_ATOM, 0, 64),
            xcb_get_property(c, 0, w, atoms[kWmName], atoms[kUtf8String], 0, kNameUnits),
            xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, kNameUnits)};
  }

  // The window's name when it counts as an on-screen application window, else empty. Collects
  // every reply of `p` whatever the outcome.
  std::string title(const Pending& p) {
    // All five are taken before any return, since an uncollected reply would stay queued in the
    // connection. A window destroyed meanwhile gives null replies and is skipped below.
    auto attributes = take(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
    auto state = property(p.state);
    auto type = property(p.type);
    auto net_name = property(p.net_name);
    auto name = property(p.name);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->override_redirect || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
      return {};
    }
    // A minimised window can remain mapped, so the map state alone does not rule it out.
    if (holds(property_values(state.get()), atoms[kWmStateHidden])) return {};
    const auto types = property_values(type.get());
    if (holds(types, atoms[kWindowTypeDesktop]) || holds(types, atoms[kWindowTypeDock])) return {};
    // The UTF-8 name wins; a missing or empty one falls back to WM_NAME.
    if (net_name && net_name->type == atoms[kUtf8String]) {
      if (auto bytes = property_bytes(net_name.get()); !bytes.empty()) return std::string(bytes);
    }
    const auto bytes = property_bytes(name.get());
    if (name && name->type == XCB_ATOM_STRING) return latin1_to_utf8(bytes);
    return std::string(bytes);
  }
};

TitleReader::TitleReader() = default;
// Defined here because the unique_ptr needs the complete Connection to delete it.
TitleReader::~TitleReader() = default;

std::vector<std::string> TitleReader::read() {
  // A connection that breaks during a read yields null replies and so fewer titles; the next call
  // replaces it here.
  if (connection_ && xcb_connection_has_error(connection_->c)) connection_.reset();
  if (!connection_) {
    auto fresh = std::make_unique<Connection>();
    if (!fresh->open()) return {};
    connection_ = std::move(fresh);
  }
  Connection& x = *connection_;
  const auto windows = x.stacking();
  std::vector<Pending> pending;
  pending.reserve(windows.size());
  // The stacking list runs bottom to top, so windows 1, 2, 3 are asked as 3, 2, 1.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) pending.push_back(x.ask(*it));
  std::vector<std::string> titles;
  for (const auto& p : pending) {
    if (std::string t = x.title(p); !t.empty()) titles.push_back(std::move(t));
  }
  return titles;
}

}  // namespace native::x11
