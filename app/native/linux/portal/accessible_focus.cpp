/*
 * Tells whether the active window has the focus in a terminal, by asking the applications over the
 * accessibility bus. focused_window() connects first, with the address the session bus gives, then
 * goes from the registry's root to the applications and their windows, and puts the terminal
 * question to the first active window it meets. The connection is kept between calls and replaced
 * once it has closed. The calls block, each under a time limit, and a failed one leads to a
 * skipped candidate or to Unknown, never to Other.
 */
#include "native/linux/portal/accessible_focus.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/linux/gobject.h"

namespace portal {
namespace {

constexpr const char* kAtspiRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
// AT-SPI's numbers (atspi-constants.h).
constexpr unsigned kStateActive = 1;
constexpr unsigned kStateFocused = 12;
constexpr unsigned kRoleTerminal = 60;
constexpr gint32 kMatchAll = 1;
constexpr gint32 kMatchAny = 2;
constexpr guint32 kSortCanonical = 1;
// Each call; an application that does not answer in time is left out, and past the whole
// limit the window stays unknown.
constexpr int kAtspiCallLimitMs = 300;
constexpr auto kAskLimit = std::chrono::seconds(1);

using VariantPtr = native::GVariantPtr;

// An accessible object: its bus name and path.
using Object = std::pair<std::string, std::string>;

// Null on an error, a timeout or a reply of another type than `reply_type`, so callers can unpack
// what they get without checking its shape. A floating `params` is consumed by the call.
VariantPtr call(GDBusConnection* bus, const Object& at, const char* iface, const char* method,
                GVariant* params, const char* reply_type) {
  return VariantPtr(g_dbus_connection_call_sync(
      bus, at.first.c_str(), at.second.c_str(), iface, method, params, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kAtspiCallLimitMs, nullptr, nullptr));
}

// None when the call fails, which is not the same as an empty list: an object without children.
std::optional<std::vector<Object>> children(GDBusConnection* bus, const Object& of) {
  auto reply = call(bus, of, kAccessible, "GetChildren", nullptr, "(a(so))");
  if (!reply) return std::nullopt;
  std::vector<Object> list;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(a(so))", &iter);
  // Both point into the reply; the list takes copies, which outlive it.
  const char* name = nullptr;
  const char* path = nullptr;
  while (g_variant_iter_loop(iter, "(&s&o)", &name, &path)) list.emplace_back(name, path);
  g_variant_iter_free(iter);
  return list;
}

// The states come as 32-bit words, lowest first. Active is bit 1 of the first word, mask 2; no
// answer or an empty array counts as not active.
bool is_active(GDBusConnection* bus, const Object& window) {
  auto reply = call(bus, window, kAccessible, "GetState", nullptr, "(au)");
  if (!reply) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(au)", &iter);
  guint32 word = 0;
  const bool got = g_variant_iter_next(iter, "u", &word);
  g_variant_iter_free(iter);
  return got && (word & (1u << kStateActive)) != 0;
}

// Whether a focused terminal is inside `window`, through its Collection (one call, answered in
// the application); none when it has no Collection (Qt).
std::optional<bool> has_focused_terminal(GDBusConnection* bus, const Object& window) {
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  // Focused is state 12, so the first word is 1 << 12 = 4096 and the second, for states 32 to 63,
  // is 0.
  g_variant_builder_add(&states, "i", static_cast<gint32>(1u << kStateFocused));
  g_variant_builder_add(&states, "i", 0);
  GVariantBuilder roles;
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  // Role 60 falls in word 60 / 32 = 1 at bit 60 % 32 = 28, so the words are 0, 1 << 28, 0, 0.
  for (unsigned word = 0; word < 4; ++word) {
    const std::uint32_t bits = word == kRoleTerminal / 32 ? 1u << (kRoleTerminal % 32) : 0;
    g_variant_builder_add(&roles, "i", static_cast<gint32>(bits));
  }
  // The null builders stand for empty arrays: attributes and interfaces put no condition on the
  // match.
  GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, kMatchAll, nullptr, kMatchAll,
                                 &roles, kMatchAny, nullptr, kMatchAll, FALSE);
  auto reply =
      call(bus, window, kCollection, "GetMatches",
           g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, kSortCanonical, 1, TRUE), "(a(so))");
  if (!reply) return std::nullopt;
  VariantPtr matches(g_variant_get_child_value(reply.get(), 0));
  return g_variant_n_children(matches.get()) > 0;
}

}  // namespace

bool AccessibleFocus::connect() {
  if (bus_ && !g_dbus_connection_is_closed(bus_.get())) return true;
  // Dropped before the new attempt, so a failure below leaves no closed connection behind.
  bus_ = {};
  auto session =
      native::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!session) return false;
  // Not started for us: with no accessibility bus there is no accessible application either.
  VariantPtr reply(g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kAtspiCallLimitMs, nullptr, nullptr));
  if (!reply) return false;
  const char* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  bus_ = native::GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  return static_cast<bool>(bus_);
}

FocusedWindow AccessibleFocus::focused_window() {
  if (!connect()) return FocusedWindow::Unknown;
  auto apps = children(bus_.get(), {kAtspiRegistry, kRoot});
  if (!apps) return FocusedWindow::Unknown;
  const auto deadline = std::chrono::steady_clock::now() + kAskLimit;
  for (const auto& app : *apps) {
    // Looked at between applications only: the calls to one already begun are still finished.
    if (std::chrono::steady_clock::now() > deadline) break;
    auto windows = children(bus_.get(), app);
    if (!windows) continue;
    for (const auto& window : *windows) {
      if (!is_active(bus_.get(), window)) continue;
      auto terminal = has_focused_terminal(bus_.get(), window);
      if (!terminal) return FocusedWindow::Unknown;
      return *terminal ? FocusedWindow::Terminal : FocusedWindow::Other;
    }
  }
  return FocusedWindow::Unknown;
}

}  // namespace portal
