#include "native/linux/portal/remote_desktop.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "native/linux/gobject.h"
#include "native/linux/portal/accessible_focus.h"
#include "native/linux/portal/key_plan.h"
#include "native/linux/portal/mutter_clipboard.h"
#include "native/linux/portal/wayland_seat.h"
#include "native/linux/x11/xwayland_focus.h"

namespace portal {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBus = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kPressed = 1;
constexpr auto kPasteSettle = std::chrono::milliseconds(50);
// How long a paste key that may not be the window's is given before the next is tried: a
// terminal reads within tens of milliseconds, and a late read would meet a stray ^V.
constexpr auto kPasteTryLimit = std::chrono::seconds(2);
// A modifier change waits until mutter has handled input after the last key event, then a
// settle, and the key after it waits as long once mutter has handled the change: under load a
// change of level reached keys still on their way, or came after the next key (a Shift lost, a
// Shift held over a dozen keys, an AltGr over two; 5 ms was too short, and 15 ms after the
// change without waiting for mutter lost a Shift once in a few thousand changes). GNOME's input
// method hands each key to ibus-daemon and back while the modifier state applies at once, and
// that round trip grows with the machine's load: the settle follows the load by mutter's own
// turn, twice that turn (the wait for mutter to show the key handled), at least 15 ms and at most
// 250 ms. Quiet, the turn is 3 ms (99 % under 9 ms), so the settle stays 15 ms; on two loaded cores
// it was 4 ms typically, a tenth of the turns over 15 ms and some over 150 ms. The other keys go as
// fast as the portal's calls return: one at a time, as it handles each call on a worker thread of
// its own and keys in flight together arrived out of order.
constexpr auto kModifierSettle = std::chrono::milliseconds(15);
constexpr int kSettleFactor = 2;
constexpr auto kModifierSettleLimit = std::chrono::milliseconds(250);
constexpr auto kDeliveryLimit = std::chrono::seconds(2);

// The prefixes failure_of() reads.
constexpr std::string_view kNoPortal = "portal unavailable: ";
constexpr std::string_view kRefused = "portal consent refused";
constexpr std::string_view kClosed = "portal session closed: ";
constexpr std::string_view kNoClipboard = "portal clipboard unavailable: ";

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

using VariantPtr = native::GVariantPtr;

using native::message_of;

// One portal request: the call, then its Response signal on the request object.
class Request {
 public:
  Request(GDBusConnection* bus, std::string token, std::stop_token stop = {})
      : bus_(bus), token_(std::move(token)), stop_(std::move(stop)) {
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without ':'
    for (auto& c : sender) {
      if (c == '.') c = '_';
    }
    path_ = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token_;
  }

  // Calls `method` and waits for its answer; the results, or an error text.
  tl::expected<VariantPtr, std::string> run(const char* method, GVariant* params,
                                            std::chrono::milliseconds limit) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    guint id = g_dbus_connection_signal_subscribe(
        bus_, kBus, "org.freedesktop.portal.Request", "Response", path_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr);
    // The portal may end (a crash, the user's session going) while its dialog is open: no answer
    // would come, and the wait would last the whole consent limit.
    guint owner = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kBus, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, this, nullptr);
    auto result = call_and_wait(ctx, method, params, limit);
    g_dbus_connection_signal_unsubscribe(bus_, owner);
    g_dbus_connection_signal_unsubscribe(bus_, id);
    g_main_context_pop_thread_default(ctx);
    // Subscriptions hand their last references to the context they were made on.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_main_context_unref(ctx);
    return result;
  }

  const std::string& token() const { return token_; }

 private:
  tl::expected<VariantPtr, std::string> call_and_wait(GMainContext* ctx, const char* method,
                                                      GVariant* params,
                                                      std::chrono::milliseconds limit) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus_, kBus, kPath, kRemoteDesktop, method, params,
                                                 G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                                 nullptr, &raw));
    native::GErrorPtr error(raw);
    if (!reply) return tl::unexpected(std::string(kNoPortal) + method + ": " + message_of(raw));
    auto deadline = Clock::now() + limit;
    // A tick, so that a stop is seen while no answer comes.
    GSource* tick = g_timeout_source_new(100);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, ctx);
    auto portal_ended = [&] { return portal_gone_ || g_dbus_connection_is_closed(bus_); };
    while (!response_ && !portal_ended() && Clock::now() < deadline && !stop_.stop_requested()) {
      g_main_context_iteration(ctx, TRUE);
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    if (!response_ && portal_ended()) {
      return tl::unexpected(std::string(kClosed) + "the portal ended before answering " + method);
    }
    if (!response_) return tl::unexpected(std::string(kRefused) + ": no answer to " + method);
    if (*response_ != 0) {
      return tl::unexpected(std::string(kRefused) + " (" + method + " answered " +
                            std::to_string(*response_) + ")");
    }
    return std::move(results_);
  }

  static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* params, gpointer self) {
    auto* r = static_cast<Request*>(self);
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    r->response_ = code;
    r->results_.reset(results);
  }

  static void on_owner_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* params, gpointer self) {
    const char* new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", nullptr, nullptr, &new_owner);
    if (new_owner && *new_owner == '\0') static_cast<Request*>(self)->portal_gone_ = true;
  }

  GDBusConnection* bus_;
  std::string token_;
  std::stop_token stop_;
  std::string path_;
  std::optional<guint32> response_;
  bool portal_gone_ = false;
  VariantPtr results_;
};

// When the portal took the last key event, and whether mutter's idle monitor tells when it
// handled input: kept across texts and pieces.
struct Pacing {
  Clock::time_point last_key;
  bool idle_monitor = true;
  bool idle_monitor_moved = false;
};

// Sends key events to the portal's keyboard in order and remembers the keys it left down.
class KeySender {
 public:
  KeySender(GDBusConnection* bus, const std::string& session, Pacing& pacing)
      : bus_(bus), session_(session), pacing_(pacing) {}

  // Stops at the first event the portal refuses.
  tl::expected<void, std::string> send(const std::vector<KeyEvent>& events) {
    for (const auto& e : events) {
      auto sent = one(e);
      if (!sent) return sent;
    }
    return {};
  }

  // Releases what is still down, last pressed first; the first failure.
  tl::expected<void, std::string> release_all() {
    tl::expected<void, std::string> result;
    while (!down_.empty()) {
      auto released = one({down_.back(), false, false});
      if (result && !released) result = released;
    }
    return result;
  }

 private:
  tl::expected<void, std::string> one(const KeyEvent& e) {
    // A modifier change goes once the keys before it were handled, and the keys after it once it
    // was.
    if (e.modifier) compositor_turn();
    if (e.pressed) {
      down_.push_back(e.code);
    } else {
      std::erase(down_, e.code);
    }
    GError* raw = nullptr;
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_, kBus, kPath, kRemoteDesktop, "NotifyKeyboardKeycode",
        g_variant_new("(oa{sv}iu)", session_.c_str(), &none, static_cast<gint32>(e.code),
                      e.pressed ? kPressed : kReleased),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    native::GErrorPtr error(raw);
    pacing_.last_key = Clock::now();
    if (!reply) return tl::unexpected(std::string(kClosed) + message_of(raw));
    if (e.modifier) compositor_turn();
    return {};
  }

  // Waits until mutter's main loop, which delivers the keys in a batch each frame, has handled
  // input after the portal took the last key event, by its idle monitor (the time since the last
  // input event it handled, on the same clock as ours), then the settle time. KWin applies the
  // portal's keys as they come: there the name is missing, once. A monitor that never moved
  // within the limit is not asked again; one that did is only slow (on loaded cores a turn took
  // over two seconds now and then), and giving it up left every later change only the settle.
  void compositor_turn() {
    const auto began = Clock::now();
    const auto limit = began + kDeliveryLimit;
    while (pacing_.idle_monitor) {
      auto idle = mutter_idle();
      if (!idle) break;
      // Its idle time is in whole milliseconds, rounded down.
      auto handled_by = Clock::now() - *idle - std::chrono::milliseconds(1);
      if (handled_by >= pacing_.last_key) {
        pacing_.idle_monitor_moved = true;
        break;
      }
      if (Clock::now() > limit) {
        if (!pacing_.idle_monitor_moved) pacing_.idle_monitor = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(settle_after(Clock::now() - began));
  }

  static Clock::duration settle_after(Clock::duration turn) {
    return std::clamp<Clock::duration>(kSettleFactor * turn, kModifierSettle, kModifierSettleLimit);
  }

  // How long mutter's main loop has seen no input.
  std::optional<std::chrono::milliseconds> mutter_idle() {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
        "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &raw));
    native::GErrorPtr error(raw);
    if (!reply) {
      if (g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
          g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
        pacing_.idle_monitor = false;
      }
      return std::nullopt;
    }
    guint64 ms = 0;
    g_variant_get(reply.get(), "(t)", &ms);
    return std::chrono::milliseconds(ms);
  }

  GDBusConnection* bus_;
  const std::string& session_;
  Pacing& pacing_;
  std::vector<std::uint32_t> down_;
};

std::string new_token(const char* what) {
  static std::atomic<unsigned> counter{0};
  return std::string("dictora_") + what + std::to_string(::getpid()) + "_" +
         std::to_string(counter++);
}

// A vardict with the handle token and `extra` entries.
GVariant* options(const std::string& token,
                  std::initializer_list<std::pair<const char*, GVariant*>> extra = {}) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  for (auto& [key, value] : extra) g_variant_builder_add(&b, "{sv}", key, value);
  return g_variant_builder_end(&b);
}

}  // namespace

struct RemoteDesktopTyper::impl {
  TyperOptions opts;
  native::GRef<GDBusConnection> bus;
  std::string session;  // the session object's path
  std::unique_ptr<WaylandSeat> seat;
  std::unique_ptr<MutterClipboard> mutter_clipboard;
  SelectionOwner* selections = nullptr;  // the seat's data-control, or mutter's clipboard
  std::string no_selections;             // why there is neither
  AccessibleFocus focus;
  // X11 windows through XWayland: made at the first text one of them gets.
  std::unique_ptr<native::Typer> xwayland;
  std::mutex typing;
  Pacing pacing;
  bool stopped = false;

  // A session that opened but whose typer never started is closed too.
  ~impl() {
    if (!stopped) close();
  }

  void close() {
    stopped = true;
    if (xwayland) xwayland->stop();
    if (!bus || session.empty()) return;
    // Not to a portal that has gone: the bus would start a new one, which holds no such session.
    VariantPtr closed(g_dbus_connection_call_sync(
        bus.get(), kBus, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr));
  }

  tl::expected<void, std::string> open() {
    GError* raw = nullptr;
    bus = native::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    native::GErrorPtr error(raw);
    if (!bus) return tl::unexpected(std::string(kNoPortal) + "session bus: " + message_of(raw));
    auto created = create_session();
    if (!created) return tl::unexpected(created.error());
    Request select(bus.get(), new_token("select"), opts.stop);
    auto selected = select.run(
        "SelectDevices",
        g_variant_new("(o@a{sv})", session.c_str(),
                      options(select.token(), {{"types", g_variant_new_uint32(kKeyboard)}})),
        opts.consent_limit);
    if (!selected) return tl::unexpected(selected.error());
    Request start(bus.get(), new_token("start"), opts.stop);
    auto started =
        start.run("Start", g_variant_new("(os@a{sv})", session.c_str(), "", options(start.token())),
                  opts.consent_limit);
    if (!started) return tl::unexpected(started.error());
    guint32 devices = 0;
    g_variant_lookup(started->get(), "devices", "u", &devices);
    if ((devices & kKeyboard) == 0) {
      return tl::unexpected(std::string(kRefused) + ": the keyboard was not granted");
    }
    return {};
  }

  tl::expected<void, std::string> create_session() {
    Request create(bus.get(), new_token("create"), opts.stop);
    auto token = new_token("session");
    auto created = create.run(
        "CreateSession",
        g_variant_new("(@a{sv})", options(create.token(), {{"session_handle_token",
                                                            g_variant_new_string(token.c_str())}})),
        opts.consent_limit);
    if (!created) return tl::unexpected(created.error());
    const char* handle = nullptr;
    if (!g_variant_lookup(created->get(), "session_handle", "&s", &handle) || !handle) {
      return tl::unexpected(std::string(kNoPortal) + "CreateSession gave no session");
    }
    session = handle;
    return {};
  }

  // Mutter has no data-control: its own remote-desktop clipboard stands in, opened only once
  // the user has allowed the portal's keyboard.
  void choose_selections() {
    if (seat->can_own_selections()) {
      selections = seat.get();
      return;
    }
    auto opened = MutterClipboard::open();
    if (opened) {
      mutter_clipboard = std::move(*opened);
      selections = mutter_clipboard.get();
      return;
    }
    no_selections = "the compositor offers no data-control (" + opened.error() + ")";
  }

  // The layout in use among the keymap's layouts: the portal does not say, and a Wayland client
  // learns it only with the focus. KDE tells it over D-Bus; elsewhere the first.
  std::uint32_t active_layout() {
    VariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts", "getLayout", nullptr,
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
    guint32 index = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &index);
    return index;
  }

  // Presses and releases one key with its modifiers.
  tl::expected<void, std::string> stroke(const KeyStroke& s) { return send(key_events({s})); }

  // Sends the events in order; every key pressed is released, even when a press fails midway.
  tl::expected<void, std::string> send(const std::vector<KeyEvent>& events) {
    KeySender sender(bus.get(), session, pacing);
    auto sent = sender.send(events);
    auto released = sender.release_all();
    return sent ? released : sent;
  }

  bool owns_primary() const { return selections && selections->owns_primary(); }

  // The paste keys for the focused window, asked once for a text: the focus stays put while it
  // types. With the piece in the primary selection too, Shift+Insert pastes everywhere.
  std::vector<KeyStroke> paste_keys(const KeyPlan& plan) {
    const bool primary = owns_primary();
    return paste_tries(primary ? FocusedWindow::Unknown : focus.focused_window(), primary, plan);
  }

  // Tries the keys in order until the window reads the piece; those keys then stay the only
  // ones in `tries`, for the rest of the text.
  tl::expected<void, std::string> paste(const std::string& piece, std::vector<KeyStroke>& tries) {
    if (!selections) return tl::unexpected(std::string(kNoClipboard) + no_selections);
    auto owned = selections->own_selections(piece);
    if (!owned) return tl::unexpected(std::string(kNoClipboard) + owned.error());
    selections->expect_read();
    tl::expected<void, std::string> pasted;
    bool read = false;
    for (std::size_t i = 0; i < tries.size() && pasted && !read; ++i) {
      pasted = stroke(tries[i]);
      const bool last = i + 1 == tries.size();
      read = pasted && selections->wait_until_read(last ? opts.paste_limit : kPasteTryLimit);
      if (read) tries = {tries[i]};
    }
    // The target inserts the piece once it sees the end of the data, in its next turn.
    if (read) std::this_thread::sleep_for(kPasteSettle);
    selections->restore_selections();
    if (!pasted) return pasted;
    if (!read) return tl::unexpected(std::string(kNoClipboard) + "the window did not paste");
    return {};
  }
};

RemoteDesktopTyper::RemoteDesktopTyper(std::unique_ptr<impl> impl) : impl_(std::move(impl)) {}
RemoteDesktopTyper::~RemoteDesktopTyper() {
  stop();
}

tl::expected<std::unique_ptr<RemoteDesktopTyper>, std::string> RemoteDesktopTyper::start(
    const TyperOptions& options) {
  auto i = std::make_unique<impl>();
  i->opts = options;
  auto opened = i->open();
  if (!opened) return tl::unexpected(opened.error());
  // The first key event of a new session is dropped: a Shift tap takes that place.
  auto tapped = i->stroke(KeyStroke{{}, kKeyLeftShift});
  if (!tapped) return tl::unexpected(tapped.error());
  // After the session, whose virtual keyboard gives a seat without a keyboard device its keymap.
  auto seat = WaylandSeat::connect();
  if (!seat) return tl::unexpected(std::string(kNoPortal) + seat.error());
  i->seat = std::move(*seat);
  i->choose_selections();
  return std::unique_ptr<RemoteDesktopTyper>(new RemoteDesktopTyper(std::move(i)));
}

tl::expected<void, std::string> RemoteDesktopTyper::type(std::string_view utf8,
                                                         native::TypingTrace* trace) {
  std::lock_guard lock(impl_->typing);
  auto t0 = Clock::now();
  if (impl_->stopped) return tl::unexpected(std::string(kClosed) + "the typer was stopped");
  // xterm pastes only PRIMARY, on Shift+Insert. Where the pieces cannot go through PRIMARY
  // (mutter's clipboard has none), an X11 window gets XTest on XWayland instead, whose spare keys
  // type every character without a clipboard; elsewhere data-control's PRIMARY serves it.
  if (!impl_->owns_primary() && native::x11::xwayland_window_focused()) {
    if (!impl_->xwayland)
      impl_->xwayland = std::make_unique<native::Typer>(native::Typer::Server::XWayland);
    return impl_->xwayland->type(utf8, trace);
  }
  KeyPlan plan = impl_->seat->key_plan(impl_->active_layout());
  auto pieces = plan.plan(utf8);
  if (!pieces) return tl::unexpected(pieces.error());
  native::TypingTrace local;
  local.open_ms = ms_since(t0);
  auto send_start = Clock::now();
  std::optional<std::vector<KeyStroke>> paste_strokes;
  for (const auto& piece : *pieces) {
    auto events = key_events(piece.keys);
    auto typed = impl_->send(events);
    if (!typed) return typed;
    local.chars += static_cast<unsigned>(piece.keys.size());
    local.keymap_chars += static_cast<unsigned>(piece.keys.size());
    local.round_trips += static_cast<unsigned>(events.size());
    if (!piece.clipboard_text.empty()) {
      if (!paste_strokes) paste_strokes = impl_->paste_keys(plan);
      auto pasted = impl_->paste(piece.clipboard_text, *paste_strokes);
      if (!pasted) return pasted;
      auto n = g_utf8_strlen(piece.clipboard_text.data(),
                             static_cast<gssize>(piece.clipboard_text.size()));
      local.chars += static_cast<unsigned>(n);
      local.spare_chars += static_cast<unsigned>(n);
    }
  }
  local.send_ms = ms_since(send_start);
  local.total_ms = ms_since(t0);
  if (trace) *trace = local;
  return {};
}

void RemoteDesktopTyper::stop() {
  if (!impl_) return;
  std::lock_guard lock(impl_->typing);
  if (impl_->stopped) return;
  impl_->close();
}

Failure failure_of(std::string_view error) {
  if (error.starts_with(kNoPortal)) return Failure::NoPortal;
  if (error.starts_with(kRefused)) return Failure::ConsentRefused;
  if (error.starts_with(kClosed)) return Failure::SessionClosed;
  if (error.starts_with(kNoClipboard)) return Failure::NoClipboard;
  return Failure::Other;
}

std::string user_message(Failure failure) {
  switch (failure) {
    case Failure::NoPortal:
      return "Dictora cannot type here: this desktop offers no remote-desktop keyboard. "
             "Install xdg-desktop-portal with your desktop's backend (xdg-desktop-portal-gnome "
             "or xdg-desktop-portal-kde), then restart Dictora. Your text is kept in History.";
    case Failure::ConsentRefused:
      return "Dictora may not type yet: the permission to control the keyboard was not given. "
             "Allow it in Settings > Typing (your desktop asks once per login). Your text is kept "
             "in History.";
    case Failure::SessionClosed:
      return "Dictora lost the permission to type (the desktop ended it). Allow typing again in "
             "Settings > Typing. Your text is kept in History.";
    case Failure::NoClipboard:
      return "Some characters could not be typed: your keyboard layout lacks them and the "
             "clipboard could not carry them. The whole text is kept in History.";
    case Failure::Other:
      break;
  }
  return "Dictora could not type the text. It is kept in History.";
}

}  // namespace portal
