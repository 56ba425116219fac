/*
 * Registers one shortcut with KGlobalAccel over D-Bus and turns its press and release signals into
 * callback calls. start registers the action, asks for the component's object path, subscribes on
 * a private main context and binds the key; only then does it start the thread that runs that
 * context. A later rebind repeats only the binding, on the caller's thread. The destructor stops
 * the thread before it takes down what the signal handler uses.
 */
#include "native/linux/portal/kglobalaccel.h"

#include <gio/gio.h>

#include <array>
#include <thread>
#include <utility>

#include "native/linux/gobject.h"

namespace portal {
namespace {

constexpr const char* kService = "org.kde.kglobalaccel";
// action_id registers these two names and on_signal compares against them, so both sides must keep
// using the same constants.
constexpr const char* kComponent = "dictora";
constexpr const char* kAction = "push-to-talk";

// Qt's key codes (qnamespace.h).
constexpr int kQtShift = 0x02000000;
constexpr int kQtCtrl = 0x04000000;
constexpr int kQtAlt = 0x08000000;
constexpr int kQtMeta = 0x10000000;
constexpr int kQtKeypad = 0x20000000;

// Windows virtual keys that are not letters, digits, F-keys or the keypad, to Qt keys.
constexpr std::array<std::pair<std::uint16_t, int>, 30> kNamedKeys{{
    {0x08, 0x01000003},
    {0x09, 0x01000001},
    {0x0D, 0x01000004},
    {0x13, 0x01000008},
    {0x1B, 0x01000000},
    {0x20, 0x20},
    {0x21, 0x01000016},
    {0x22, 0x01000017},
    {0x23, 0x01000011},
    {0x24, 0x01000010},
    {0x25, 0x01000012},
    {0x26, 0x01000013},
    {0x27, 0x01000014},
    {0x28, 0x01000015},
    {0x2C, 0x01000009},
    {0x2D, 0x01000006},
    {0x2E, 0x01000007},
    {0xBA, ';'},
    {0xBB, '='},
    {0xBC, ','},
    {0xBD, '-'},
    {0xBE, '.'},
    {0xBF, '/'},
    {0xC0, '`'},
    {0xDB, '['},
    {0xDC, '\\'},
    {0xDD, ']'},
    {0xDE, '\''},
    {0x6A, kQtKeypad | '*'},
    {0x6B, kQtKeypad | '+'},
}};

std::optional<int> qt_key(std::uint16_t vk) {
  // For digits and capital letters the virtual key, the ASCII code and Qt's key are the same
  // number.
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return vk;
  // F5, for example, is 0x74 and becomes 0x01000034.
  if (vk >= 0x70 && vk <= 0x87) return 0x01000030 + (vk - 0x70);       // F1..F24
  // Keypad 5 is 0x65: '0' + 5 is '5' (0x35), and the keypad flag tells it from the 5 of the main
  // block.
  if (vk >= 0x60 && vk <= 0x69) return kQtKeypad | ('0' + vk - 0x60);  // the keypad's digits
  for (auto [v, q] : kNamedKeys) {
    if (v == vk) return q;
  }
  return std::nullopt;
}

// The result is a floating reference that the g_variant_new around it takes over, so each call to
// the service needs a new one.
GVariant* action_id() {
  const char* id[] = {kComponent, kAction, "Dictora", "Push to talk", nullptr};
  return g_variant_new_strv(id, -1);
}

using VariantPtr = native::GVariantPtr;

// Blocks the caller for up to 10 seconds. A null `reply_type` accepts a reply of any shape;
// otherwise a reply of another type is an error, so callers can unpack without checking.
tl::expected<VariantPtr, std::string> call(GDBusConnection* bus, const char* path,
                                           const char* iface, const char* method, GVariant* params,
                                           const GVariantType* reply_type) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, kService, path, iface, method, params,
                                               reply_type, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                               &raw));
  native::GErrorPtr error(raw);
  if (!reply) {
    return tl::unexpected(std::string("kglobalaccel ") + method + ": " +
                          (raw ? raw->message : "failed"));
  }
  return reply;
}

}  // namespace

tl::expected<int, std::string> qt_key_code(const Chord& chord) {
  if (!chord.vk) {
    return tl::unexpected(std::string(
        "KDE Plasma's global shortcuts need a key besides the modifiers (such as Ctrl+Alt+D): "
        "a chord of modifiers alone cannot be held there"));
  }
  // Fn has no Qt flag here, so the chord is refused rather than registered without it.
  if (chord.mods & Chord::kFn) {
    return tl::unexpected(std::string("the Fn key cannot be part of a global shortcut"));
  }
  auto key = qt_key(*chord.vk);
  if (!key) return tl::unexpected(std::string("this key cannot be a global shortcut on KDE"));
  int code = *key;
  // The flags share no bits with the key values, so they can be combined with OR. Ctrl+Alt+D is
  // 0x44 with 0x04000000 and 0x08000000, which gives 0x0C000044.
  if (chord.mods & Chord::kCtrl) code |= kQtCtrl;
  if (chord.mods & Chord::kShift) code |= kQtShift;
  if (chord.mods & Chord::kAlt) code |= kQtAlt;
  if (chord.mods & Chord::kMeta) code |= kQtMeta;
  return code;
}

struct KGlobalAccelChords::impl {
  native::GRef<GDBusConnection> bus;
  Callback callback;
  // Signals are queued here from subscribe on and handled once the listener runs the loop.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::string component_path;
  guint pressed_id = 0;
  guint released_id = 0;
  std::jthread listener;

  // start can fail at any step and drop a half-built object, so each part is tested before it is
  // taken down.
  ~impl() {
    if (listener.joinable()) {
      // Through the context: a quit before the loop runs would be lost.
      g_main_context_invoke(
          context,
          [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop);
      listener.join();
    }
    if (bus) {
      // The thread has been joined by now, so no on_signal is running with this object as its
      // `self`.
      if (pressed_id) g_dbus_connection_signal_unsubscribe(bus.get(), pressed_id);
      if (released_id) g_dbus_connection_signal_unsubscribe(bus.get(), released_id);
      call(bus.get(), "/kglobalaccel", "org.kde.KGlobalAccel", "setInactive",
           g_variant_new("(@as)", action_id()), nullptr);
    }
    if (context) {
      // GDBus leaves the release of a dropped subscription to the context it was made on, so that
      // work is run before the context goes.
      while (g_main_context_iteration(context, FALSE)) {
      }
    }
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }

  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* params, gpointer self) {
    const char* component = nullptr;
    const char* action = nullptr;
    gint64 timestamp = 0;
    // The & in the format borrows the strings from `params`; they are valid only during this call
    // and are not freed.
    g_variant_get(params, "(&s&sx)", &component, &action, &timestamp);
    // The subscription covers the whole component, so presses of its other actions would arrive
    // here as well.
    if (std::string_view(component) != kComponent || std::string_view(action) != kAction) return;
    // Only two signals are subscribed, so one that is not the press is the release.
    static_cast<impl*>(self)->callback(std::string_view(signal) == "globalShortcutPressed");
  }

  // Used for the first chord and for every later one; the action has to be registered before.
  tl::expected<void, std::string> bind(const Chord& chord) {
    auto code = qt_key_code(chord);
    if (!code) return tl::unexpected(code.error());
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&keys, "i", *code);
    constexpr guint32 kSetPresent = 2;
    // Without this flag KGlobalAccel prefers the key it has stored for the action, and a newly
    // chosen chord would not take effect.
    constexpr guint32 kNoAutoloading = 4;
    auto set = call(bus.get(), "/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut",
                    g_variant_new("(@asaiu)", action_id(), &keys, kSetPresent | kNoAutoloading),
                    G_VARIANT_TYPE("(ai)"));
    if (!set) return tl::unexpected(set.error());
    GVariant* got = g_variant_get_child_value(set->get(), 0);
    gsize n = 0;
    const gint32* values =
        static_cast<const gint32*>(g_variant_get_fixed_array(got, &n, sizeof(gint32)));
    // The service answers with the keys it really assigned: an empty list or another code means
    // the chord was not granted. `values` points into `got`, so this comes before the unref.
    bool taken = n == 1 && values[0] == *code;
    g_variant_unref(got);
    if (!taken)
      return tl::unexpected(std::string("another application already uses this shortcut"));
    return {};
  }

  void subscribe() {
    // GDBus delivers a signal to the context that was the thread's default at subscription.
    // Without the push, the callbacks would go to the caller's context and not to the listener's.
    g_main_context_push_thread_default(context);
    for (auto [signal, id] : {std::pair{"globalShortcutPressed", &pressed_id},
                              std::pair{"globalShortcutReleased", &released_id}}) {
      *id = g_dbus_connection_signal_subscribe(bus.get(), nullptr, "org.kde.kglobalaccel.Component",
                                               signal, component_path.c_str(), nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    }
    g_main_context_pop_thread_default(context);
  }
};

KGlobalAccelChords::KGlobalAccelChords(std::unique_ptr<impl> impl) : impl_(std::move(impl)) {}
KGlobalAccelChords::~KGlobalAccelChords() = default;

tl::expected<std::unique_ptr<KGlobalAccelChords>, std::string> KGlobalAccelChords::start(
    const Chord& chord, Callback callback) {
  // Checked before anything is sent, so a chord that cannot work leaves no registration behind.
  auto code = qt_key_code(chord);
  if (!code) return tl::unexpected(code.error());
  auto i = std::make_unique<impl>();
  i->callback = std::move(callback);
  GError* raw = nullptr;
  i->bus = native::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  native::GErrorPtr error(raw);
  if (!i->bus) return tl::unexpected(std::string("kglobalaccel: no session bus"));
  auto registered = call(i->bus.get(), "/kglobalaccel", "org.kde.KGlobalAccel", "doRegister",
                         g_variant_new("(@as)", action_id()), nullptr);
  if (!registered) return tl::unexpected(registered.error());
  auto component = call(i->bus.get(), "/kglobalaccel", "org.kde.KGlobalAccel", "getComponent",
                        g_variant_new("(s)", kComponent), G_VARIANT_TYPE("(o)"));
  if (!component) return tl::unexpected(component.error());
  const char* path = nullptr;
  g_variant_get(component->get(), "(&o)", &path);
  // `path` points into the reply, so it is copied into the member that subscribe reads.
  i->component_path = path;
  i->context = g_main_context_new();
  i->loop = g_main_loop_new(i->context, FALSE);
  // Subscribing before binding means a press right after the binding is not missed: it waits in
  // the context until the thread starts.
  i->subscribe();
  auto bound = i->bind(chord);
  // Dropping `i` here unsubscribes and sets the action inactive again.
  if (!bound) return tl::unexpected(bound.error());
  // `i` is moved into the result below, but the impl stays at the same address, so the thread can
  // keep a plain pointer. The destructor joins the thread before that memory goes.
  impl* raw_impl = i.get();
  i->listener = std::jthread([raw_impl] {
    g_main_context_push_thread_default(raw_impl->context);
    g_main_loop_run(raw_impl->loop);
    g_main_context_pop_thread_default(raw_impl->context);
  });
  return std::unique_ptr<KGlobalAccelChords>(new KGlobalAccelChords(std::move(i)));
}

// The signals name the action and not the key, so the path, the subscriptions and the thread all
// stay as they are.
tl::expected<void, std::string> KGlobalAccelChords::rebind(const Chord& chord) {
  return impl_->bind(chord);
}

}  // namespace portal
