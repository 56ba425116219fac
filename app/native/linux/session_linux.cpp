// The session probe: the environment, the Wayland compositor's globals (one registry round trip
// on a connection of its own) and the session bus's names.
#include <cstdlib>
#include <memory>
#include <string>

#include <gio/gio.h>
#include <wayland-client.h>

#include "native/linux/gobject.h"
#include "native/session.h"

namespace native::session {
namespace {

// An unset variable and an empty one both come back as "", so callers need only test empty(). The
// null check is required because a std::string cannot be built from a null pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct DisplayClose {
  void operator()(wl_display* d) const { wl_display_disconnect(d); }
};
struct RegistryDestroy {
  void operator()(wl_registry* r) const { wl_registry_destroy(r); }
};

// Runs inside the round trip in probe_compositor, once for each global the compositor announces;
// data is the Facts given to wl_registry_add_listener.
void on_global(void* data, wl_registry*, std::uint32_t, const char* interface,
               std::uint32_t version) {
  static_cast<Facts*>(data)->globals.push_back({interface, version});
}
// Nothing to undo within one short probe, but the slot must be filled: libwayland aborts when an
// event arrives for a null listener entry.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

void probe_compositor(Facts& facts) {
  // Without this test, wl_display_connect(nullptr) would fall back to the default socket name
  // "wayland-0".
  if (facts.wayland_display.empty()) return;
  std::unique_ptr<wl_display, DisplayClose> display(wl_display_connect(nullptr));
  if (!display) return;
  // Declared after display so that it is destroyed first: the registry proxy belongs to the
  // connection and must go before the disconnect.
  std::unique_ptr<wl_registry, RegistryDestroy> registry(wl_display_get_registry(display.get()));
  wl_registry_add_listener(registry.get(), &kRegistryListener, &facts);
  // The round trip returns once the compositor has handled the registry request, so the announced
  // globals are in facts by then. A negative result leaves wayland_connected false, even if some
  // globals had arrived.
  facts.wayland_connected = wl_display_roundtrip(display.get()) >= 0;
}

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Reply = GVariantPtr;
// The limit is per call. probe_bus makes at most five calls, so a bus that never answers can hold
// it for about 10 s.
constexpr int kBusTimeoutMs = 2000;

// A floating args is consumed by the call. Errors are dropped: a null Reply stands for a timeout,
// a missing service or an answer not of reply_type.
Reply call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
           const char* method, GVariant* args, const char* reply_type) {
  return Reply(g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                           G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                           kBusTimeoutMs, nullptr, nullptr));
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", g_variant_new("(s)", name), "(b)");
  // A gboolean, not a bool, because g_variant_get writes a full int for "b". A failed call leaves
  // it FALSE.
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

bool activatable(GDBusConnection* bus, const char* name) {
  auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "ListActivatableNames", nullptr, "(as)");
  if (!reply) return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply.get(), "(as)", &names);
  bool found = false;
  // "&s" lends a pointer into reply instead of copying, so each is valid only while reply lives.
  const gchar* each = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &each)) found = g_strcmp0(each, name) == 0;
  g_variant_iter_free(names);
  return found;
}

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";

// Asking the portal's property starts it when the bus can; only then is it asked.
std::optional<std::uint32_t> remote_desktop_version(GDBusConnection* bus) {
  if (!name_has_owner(bus, kPortal) && !activatable(bus, kPortal)) return std::nullopt;
  auto reply =
      call(bus, kPortal, "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
           "Get", g_variant_new("(ss)", "org.freedesktop.portal.RemoteDesktop", "version"), "(v)");
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  // "v" yields a new reference to the inner value, which owned releases on both returns below.
  g_variant_get(reply.get(), "(v)", &value);
  const Reply owned(value);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value);
}

void probe_bus(Facts& facts) {
  // Without an address GIO would try to launch a bus of its own.
  if (env("DBUS_SESSION_BUS_ADDRESS").empty()) return;
  std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return;
  facts.kglobalaccel = name_has_owner(bus.get(), "org.kde.kglobalaccel");
  facts.gsd_media_keys = name_has_owner(bus.get(), "org.gnome.SettingsDaemon.MediaKeys");
  facts.remote_desktop_version = remote_desktop_version(bus.get());
}

}  // namespace

// The variables come first because probe_compositor reads wayland_display, and its result decides
// whether the bus is asked at all.
Facts probe() {
  Facts facts;
  facts.session_type = env("XDG_SESSION_TYPE");
  facts.wayland_display = env("WAYLAND_DISPLAY");
  facts.display = env("DISPLAY");
  facts.current_desktop = env("XDG_CURRENT_DESKTOP");
  probe_compositor(facts);
  // The portal matters only where X11 cannot type.
  if (facts.wayland_connected) probe_bus(facts);
  return facts;
}

}  // namespace native::session
