/*
 * Puts text on GNOME's clipboard through a Mutter remote desktop session, tells when a client has
 * read it, and puts the earlier contents back. own_selections saves the present owner's contents
 * and offers the piece, expect_read clears the read mark, wait_until_read waits for it, and
 * restore_selections offers the saved contents again. Mutter's signals are handled on a thread of
 * their own, which shares its state with the callers under one mutex and one condition variable.
 * The mutex is never held during a D-Bus call.
 */
#include "native/linux/portal/mutter_clipboard.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "native/linux/gobject.h"

namespace portal {
namespace {

using Clock = std::chrono::steady_clock;
using selection::Contents;

// Both the bus name and the interface that has CreateSession; the session object has its own
// interface, kSession.
constexpr const char* kBus = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr int kCallLimitMs = 5000;
// Reads of one paste come in a burst (GTK asks twice); the piece stays until they have stopped.
constexpr auto kReadsQuiet = std::chrono::milliseconds(200);
// Running into this limit is no error: open succeeds without knowing the owner.
constexpr auto kFirstOwnerLimit = std::chrono::milliseconds(500);
// Mutter's own bridge reads every new clipboard at once, before any paste: that read is let
// pass before reads count.
constexpr auto kEagerReadLimit = std::chrono::milliseconds(300);

using VariantPtr = native::GVariantPtr;

using native::message_of;

GVariant* mime_types_option(const std::vector<std::string>& types) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& t : types) g_variant_builder_add(&list, "s", t.c_str());
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // With no types the option is left out altogether, which is how set lets go of the clipboard.
  // The unused list builder must then be cleared, as nothing else would free it.
  if (!types.empty())
    g_variant_builder_add(&options, "{sv}", "mime-types", g_variant_builder_end(&list));
  else
    g_variant_builder_clear(&list);
  return g_variant_new("(@a{sv})", g_variant_builder_end(&options));
}

std::vector<std::string> types_of(const Contents& contents) {
  std::vector<std::string> types;
  for (const auto& [mime, bytes] : contents) types.push_back(mime);
  return types;
}

}  // namespace

struct MutterClipboard::impl {
  native::GRef<GDBusConnection> bus;
  // Empty until CreateSession has answered; the destructor sends Stop only when it is set.
  std::string session;  // the session object's path
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  guint subscription = 0;
  std::jthread events;  // runs `loop`: the owner changes and the transfers

  // Guards the fields from owner_types to last_read. `changed` is notified after each owner change
  // and each finished transfer.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> owner_types;  // of the selection's owner, as mutter announced them
  bool session_owns = false;
  // Only counts up, so a waiter can tell a new announcement from the one it already knew.
  unsigned owner_changes = 0;
  Contents served;     // what this session offers while it owns the clipboard
  bool piece = false;  // `served` is the piece being pasted
  bool piece_read = false;
  // Transfers now in progress, while `transfers` counts all those ever begun.
  unsigned writing = 0;
  unsigned transfers = 0;
  // Set together with piece_read, so it has a meaning only once that is true.
  Clock::time_point last_read;
  // Not under the mutex: only own_selections and restore_selections touch it, so those two must
  // not run at the same time.
  std::optional<Contents> saved;

  // Also runs after a failed open, so each part is tested. The session is stopped first, while the
  // connection is still whole.
  ~impl() {
    if (!session.empty()) {
      call("Stop", nullptr);
    }
    // Joined by hand: left to the member's own destructor, the thread would still be running the
    // loop when the loop and context are released below.
    if (events.joinable()) {
      events.request_stop();
      events.join();
    }
    if (subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    if (ctx) {
      // Subscriptions hand their last references to the context they were made on.
      while (g_main_context_iteration(ctx, FALSE)) {
      }
    }
    if (loop) g_main_loop_unref(loop);
    if (ctx) g_main_context_unref(ctx);
  }

  // Called from the callers' threads and from the events thread alike. The reply does not come
  // through `loop`, so transfer can wait for it inside a signal handler.
  tl::expected<VariantPtr, std::string> call(const char* method, GVariant* params) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), kBus, session.c_str(), kSession, method,
                                                 params, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                 kCallLimitMs, nullptr, &raw));
    native::GErrorPtr error(raw);
    if (!reply) return tl::unexpected("mutter: " + std::string(method) + ": " + message_of(raw));
    return reply;
  }

  // A call answering one file descriptor ("(h)"); -1 on failure.
  fileio::Fd call_for_fd(const char* method, GVariant* params) {
    GUnixFDList* raw_fds = nullptr;
    VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus.get(), kBus, session.c_str(), kSession, method, params, G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &raw_fds, nullptr, nullptr));
    auto fds = native::GRef<GUnixFDList>::adopt(raw_fds);
    if (!reply || !fds) return fileio::Fd();
    gint32 index = -1;
    // The number in the reply is an index into the descriptor list and not a descriptor itself.
    g_variant_get(reply.get(), "(h)", &index);
    // g_unix_fd_list_get returns a duplicate that the Fd then owns; the list closes its own copy.
    return fileio::Fd(g_unix_fd_list_get(fds.get(), index, nullptr));
  }

  tl::expected<void, std::string> open() {
    GError* raw = nullptr;
    bus = native::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    native::GErrorPtr error(raw);
    if (!bus) return tl::unexpected("mutter: session bus: " + message_of(raw));
    GError* create_raw = nullptr;
    // This call does not start a service, so where nobody owns Mutter's name it fails at once and
    // open reports it.
    VariantPtr created(g_dbus_connection_call_sync(
        bus.get(), kBus, kPath, kBus, "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, nullptr, &create_raw));
    native::GErrorPtr create_error(create_raw);
    if (!created) return tl::unexpected("mutter: no remote desktop: " + message_of(create_raw));
    const char* path = nullptr;
    g_variant_get(created.get(), "(&o)", &path);
    session = path;
    // The subscription must exist before the clipboard is enabled, or the first announcement of
    // the owner would be lost.
    start_events();
    if (auto started = call("Start", nullptr); !started) return tl::unexpected(started.error());
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    auto enabled = call("EnableClipboard", g_variant_new("(@a{sv})", g_variant_builder_end(&none)));
    if (!enabled) return tl::unexpected(enabled.error());
    // Mutter answers with the current owner's types, which the first paste saves.
    std::unique_lock lock(mutex);
    // If no announcement comes in time, owner_types stays empty: the first paste then saves empty
    // contents, and restoring them lets go of the clipboard.
    changed.wait_for(lock, kFirstOwnerLimit, [&] { return owner_changes > 0; });
    return {};
  }

  void start_events() {
    ctx = g_main_context_new();
    loop = g_main_loop_new(ctx, FALSE);
    // Makes `ctx` the place where the signals below are delivered; the caller's own default is
    // back after the pop.
    g_main_context_push_thread_default(ctx);
    subscription = g_dbus_connection_signal_subscribe(
        bus.get(), kBus, kSession, nullptr, session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_signal, this, nullptr);
    g_main_context_pop_thread_default(ctx);
    events = std::jthread([this](std::stop_token stop) {
      // A reader that closes its pipe early must not end the process.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      // The mask applies to this thread alone, which is the one transfer writes on. A write to a
      // closed pipe then fails with an error instead of raising the signal's default action.
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      // Runs on the thread that requests the stop, or right here if the stop came first. In both
      // cases it only queues the quit on `ctx`.
      std::stop_callback quit(stop, [this] {
        // Through the context, so that a stop before the loop runs is not lost.
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer l) -> gboolean {
              g_main_loop_quit(static_cast<GMainLoop*>(l));
              return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        g_source_attach(source, ctx);
        // The context holds its own reference after the attach.
        g_source_unref(source);
      });
      g_main_context_push_thread_default(ctx);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(ctx);
    });
  }

  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* name,
                        GVariant* params, gpointer self) {
    auto* c = static_cast<impl*>(self);
    if (g_strcmp0(name, "SelectionOwnerChanged") == 0) c->owner_changed(params);
    if (g_strcmp0(name, "SelectionTransfer") == 0) c->transfer(params);
  }

  void owner_changed(GVariant* params) {
    VariantPtr options(g_variant_get_child_value(params, 0));
    std::vector<std::string> types;
    const char** list = nullptr;
    // Mutter sends the list inside a tuple.
    if (g_variant_lookup(options.get(), "mime-types", "(^a&s)", &list) ||
        g_variant_lookup(options.get(), "mime-types", "^a&s", &list)) {
      for (auto* t = list; *t; ++t) types.emplace_back(*t);
      // Only the array was allocated; its strings belong to `options`, hence g_free and not
      // g_strfreev.
      g_free(list);
    }
    // Stays FALSE when Mutter leaves the key out.
    gboolean ours = FALSE;
    g_variant_lookup(options.get(), "session-is-owner", "b", &ours);
    // Taken after the parsing, so that the types, the ownership and the count change together for
    // the waiters.
    std::lock_guard lock(mutex);
    owner_types = std::move(types);
    session_owns = ours;
    ++owner_changes;
    changed.notify_all();
  }

  // A client pastes what this session owns: the bytes go into a pipe mutter hands over.
  void transfer(GVariant* params) {
    // Runs on the events thread. Each request is answered with SelectionWriteDone, also when the
    // type is not offered or no pipe was given.
    const char* mime = nullptr;
    guint32 serial = 0;
    g_variant_get(params, "(&su)", &mime, &serial);
    std::optional<std::string> bytes;
    bool is_piece = false;
    {
      // The bytes are copied and `piece` is noted under the lock, because set may replace both
      // while the pipe is being written.
      std::lock_guard lock(mutex);
      auto found = served.find(mime);
      if (found != served.end()) bytes = found->second;
      is_piece = piece;
      ++writing;
      ++transfers;
    }
    bool written = false;
    if (bytes) {
      fileio::Fd fd = call_for_fd("SelectionWrite", g_variant_new("(u)", serial));
      if (fd.get() >= 0) {
        selection::write_all(std::move(fd), *bytes);
        written = true;
      }
    }
    (void)call("SelectionWriteDone", g_variant_new("(ub)", serial, written));
    std::lock_guard lock(mutex);
    --writing;
    // Reads of restored contents do not count, only those of the piece.
    if (written && is_piece) {
      piece_read = true;
      last_read = Clock::now();
    }
    // Sent even when nothing was written, since own_selections also waits for `writing` to fall to
    // 0.
    changed.notify_all();
  }

  // The owner's contents in every type it offers that can be read; none when a read failed.
  std::optional<Contents> read_owner(const std::vector<std::string>& types) {
    Contents contents;
    std::size_t total = 0;
    for (const auto& mime : types) {
      if (!selection::is_content_type(mime)) continue;
      fileio::Fd fd = call_for_fd("SelectionRead", g_variant_new("(s)", mime.c_str()));
      // A type that cannot be opened or read is left out and the others are still kept.
      if (fd.get() < 0) continue;
      auto bytes = selection::read_all(fd.get());
      if (!bytes) continue;
      total += bytes->size();
      // Over the size limit everything is given up, rather than saving some types and silently
      // losing the rest.
      if (total > selection::kMaxSaved) return std::nullopt;
      contents.emplace(mime, std::move(*bytes));
    }
    return contents;
  }

  // Offers `contents` (none: lets go of the clipboard) and waits until mutter says so.
  tl::expected<void, std::string> set(const Contents& contents, bool is_piece) {
    unsigned before = 0;
    {
      // `served` is in place before SetSelection, because Mutter may ask for the data as soon as
      // it accepts the offer. `before` is taken here too, so an announcement that arrives during
      // the call still counts.
      std::lock_guard lock(mutex);
      served = contents;
      piece = is_piece;
      before = owner_changes;
    }
    auto set = call("SetSelection", mime_types_option(types_of(contents)));
    if (!set) return tl::unexpected(set.error());
    // Letting go is not waited for.
    if (contents.empty()) return {};
    std::unique_lock lock(mutex);
    // Ownership alone is not enough, as it may still be true from the previous offer. With
    // `before` at 4, the wait ends once the count has moved to 5 or more and the latest owner is
    // this session.
    if (!changed.wait_for(lock, selection::kTransferLimit,
                          [&] { return owner_changes != before && session_owns; })) {
      return tl::unexpected(std::string("mutter: the clipboard was not taken"));
    }
    return {};
  }
};

MutterClipboard::MutterClipboard(std::unique_ptr<impl> impl) : impl_(std::move(impl)) {}
MutterClipboard::~MutterClipboard() = default;

tl::expected<std::unique_ptr<MutterClipboard>, std::string> MutterClipboard::open() {
  auto c = std::make_unique<impl>();
  auto opened = c->open();
  // Dropping `c` stops the session and the thread, as far as they had been started.
  if (!opened) return tl::unexpected(opened.error());
  return std::unique_ptr<MutterClipboard>(new MutterClipboard(std::move(c)));
}

tl::expected<void, std::string> MutterClipboard::own_selections(const std::string& text) {
  std::vector<std::string> types;
  bool ours = false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->piece_read = false;
    types = impl_->owner_types;
    ours = impl_->session_owns;
  }
  // While this session still serves the user's saved clipboard, that stays the saved one.
  if (!ours) impl_->saved = impl_->read_owner(types);
  Contents piece;
  // The same text is offered under every text type, as clients differ in the one they ask for.
  for (const char* mime : selection::kTextTypes) piece.emplace(mime, text);
  unsigned before = 0;
  {
    std::lock_guard lock(impl_->mutex);
    // Noted before the offer, so a read that begins while set is still waiting is recognised as
    // the eager one.
    before = impl_->transfers;
  }
  auto set = impl_->set(piece, true);
  if (!set) return set;
  std::unique_lock lock(impl_->mutex);
  // No such read within the limit is fine, so the result is ignored. A read in progress is waited
  // for, since it would otherwise set piece_read after the reset below.
  impl_->changed.wait_for(lock, kEagerReadLimit,
                          [&] { return impl_->transfers != before && impl_->writing == 0; });
  impl_->piece_read = false;
  return {};
}

void MutterClipboard::expect_read() {
  std::lock_guard lock(impl_->mutex);
  impl_->piece_read = false;
}

bool MutterClipboard::wait_until_read(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  // False means no read of the piece finished within the limit.
  if (!impl_->changed.wait_for(lock, limit, [&] { return impl_->piece_read; })) return false;
  // The quiet phase has a limit of its own, so the whole call can take up to twice `limit`.
  auto deadline = Clock::now() + limit;
  // Each further read moves the end: with reads finishing at 0 and 150 ms, this returns at about
  // 350 ms.
  while (impl_->writing > 0 || Clock::now() < impl_->last_read + kReadsQuiet) {
    // Still true on return, since the piece has been read at least once.
    if (Clock::now() > deadline) break;
    auto until = std::min(deadline, impl_->last_read + kReadsQuiet);
    // A write in progress has no known end, so sleep until transfer notifies or the deadline
    // passes.
    if (impl_->writing > 0) until = deadline;
    impl_->changed.wait_until(lock, until);
  }
  return true;
}

// With nothing saved this lets go of the clipboard. Otherwise the session itself serves the saved
// bytes from now on, so they can be pasted only while this object lives.
void MutterClipboard::restore_selections() {
  (void)impl_->set(impl_->saved.value_or(Contents{}), false);
}

std::string MutterClipboard::clipboard_text() {
  std::vector<std::string> types;
  {
    std::lock_guard lock(impl_->mutex);
    // What this session offers is answered from memory, with no round trip through Mutter and the
    // events thread.
    if (impl_->session_owns) return selection::text_of(impl_->served);
    types = impl_->owner_types;
  }
  // Only text types are read, so an image on the clipboard is not transferred just to be dropped.
  std::vector<std::string> text_types;
  for (const char* mime : selection::kTextTypes) {
    if (std::find(types.begin(), types.end(), mime) != types.end()) text_types.emplace_back(mime);
  }
  auto contents = impl_->read_owner(text_types);
  return contents ? selection::text_of(*contents) : std::string();
}

}  // namespace portal
