/*
 * Keeps a Wayland connection whose events, once connect() has returned, are dispatched on one
 * reader thread, while callers send requests from their own. The listeners record the keymap and
 * the current offers under the mutex, and serve reads of the sources this connection owns. A paste
 * runs own_selections, expect_read, wait_until_read, then restore_selections; the saved contents
 * pass from the first to the last through impl. Offers and sources live in lists because
 * libwayland holds pointers to the elements, which must not move.
 */
#include "native/linux/portal/wayland_seat.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/fileio.h"
#include "native/linux/portal/wlr-data-control-unstable-v1-client-protocol.h"

namespace portal {
namespace {

using Clock = std::chrono::steady_clock;
using fileio::Fd;
using selection::Contents;
using selection::kTextTypes;

}  // namespace

// Another client's selection as the compositor announces it: the types are known at once, the
// bytes only after a receive request.
struct Offer {
  zwlr_data_control_offer_v1* obj = nullptr;
  std::vector<std::string> types;
};

// A selection this connection serves. It holds its own copy of the bytes and lives until the
// compositor cancels it or the connection ends.
struct Source {
  WaylandSeat::impl* seat = nullptr;
  zwlr_data_control_source_v1* obj = nullptr;
  Contents contents;
  bool piece = false;  // the text being pasted, rather than the user's saved selection
};

struct WaylandSeat::impl {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  xkb_context* xkb = nullptr;
  Fd wake;  // eventfd: the reader thread stops

  // Guards the keymap, the offers with their two slots, the sources and piece_read, which the
  // reader thread and the callers share.
  mutable std::mutex mutex;
  std::condition_variable changed;
  xkb_keymap* keymap = nullptr;
  std::list<Offer> offers;  // announced, not yet destroyed
  // Points into offers, or is null when the clipboard is empty.
  Offer* clipboard = nullptr;
  Offer* primary = nullptr;
  std::list<Source> sources;
  // No value means the contents could not be saved; an empty map means there was nothing to save.
  // Only the calling thread touches the saved contents, so they are used without the mutex.
  std::optional<Contents> saved_clipboard;
  std::optional<Contents> saved_primary;
  bool piece_read = false;

  std::jthread reader;

  ~impl() {
    if (reader.joinable()) {
      // The stop is requested before the wake-up is written, so the thread finds it set when poll
      // returns. An eventfd takes writes of eight bytes, hence the 64-bit value. The join comes
      // before any proxy is destroyed, as the listeners use them all.
      reader.request_stop();
      std::uint64_t one = 1;
      [[maybe_unused]] auto w = ::write(wake.get(), &one, sizeof one);
      reader.join();
    }
    // An early return from connect() also ends here with part of the members set, hence the null
    // checks. The display goes last because every proxy belongs to it.
    for (auto& s : sources) zwlr_data_control_source_v1_destroy(s.obj);
    for (auto& o : offers) zwlr_data_control_offer_v1_destroy(o.obj);
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    if (keyboard) wl_keyboard_release(keyboard);
    if (seat) wl_seat_release(seat);
    if (registry) wl_registry_destroy(registry);
    if (keymap) xkb_keymap_unref(keymap);
    if (xkb) xkb_context_unref(xkb);
    if (display) wl_display_disconnect(display);
  }

  void run(std::stop_token stop);
  bool sync();
  void set_selections(const std::optional<Contents>& clip, const std::optional<Contents>& prim,
                      bool piece);
  std::optional<Contents> read_offer(Offer* offer);
  void forget(Offer*& slot, Offer* replacement);
};

namespace {

// --- listeners (all run on the reader thread) ---

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* iface,
               std::uint32_t version) {
  auto* s = static_cast<WaylandSeat::impl*>(data);
  // Only the first seat announced is used. The bound version is the lower of the two sides', so a
  // compositor offering 8 gives 5 and one offering 4 gives 4.
  if (std::strcmp(iface, wl_seat_interface.name) == 0 && !s->seat) {
    s->seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
  } else if (std::strcmp(iface, zwlr_data_control_manager_v1_interface.name) == 0 && version >= 2) {
    s->manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 2));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry{on_global, on_global_remove};

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  auto* s = static_cast<WaylandSeat::impl*>(data);
  Fd owned(fd);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) return;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return;
  // The mapping may end in a NUL that the parser must not see, so the length stops there, or at
  // size if there is none. Compiling happens before the lock is taken, and a keymap that fails to
  // compile leaves the former one in use.
  xkb_keymap* km = xkb_keymap_new_from_buffer(
      s->xkb, static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size),
      XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  ::munmap(map, size);
  if (!km) return;
  std::lock_guard lock(s->mutex);
  if (s->keymap) xkb_keymap_unref(s->keymap);
  s->keymap = km;
  s->changed.notify_all();
}
// libwayland aborts on an event whose listener entry is null, so events of no interest still need
// an empty handler.
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  std::uint32_t) {}
void on_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboard{on_keymap, on_enter,     on_leave,
                                     on_key,    on_modifiers, on_repeat};

// The keyboard is asked for only once the seat has one: mutter with no keyboard device (before
// a remote-desktop session makes its virtual one) ends a client that asks earlier.
void on_capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
  auto* s = static_cast<WaylandSeat::impl*>(data);
  // Capabilities are sent again whenever they change; the keyboard is asked for once.
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s->keyboard) {
    s->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(s->keyboard, &kKeyboard, s);
  }
}
void on_seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat{on_capabilities, on_seat_name};

void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* mime) {
  // Needs no lock: the types arrive before the selection event that puts the offer in a slot, and
  // callers reach offers only through the slots.
  static_cast<Offer*>(data)->types.emplace_back(mime);
}
const zwlr_data_control_offer_v1_listener kOffer{on_offer_type};

void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* obj) {
  auto* s = static_cast<WaylandSeat::impl*>(data);
  std::lock_guard lock(s->mutex);
  Offer& o = s->offers.emplace_back();
  o.obj = obj;
  // The listener is added at once, as the offer's types are the next events to come.
  zwlr_data_control_offer_v1_add_listener(obj, &kOffer, &o);
}
Offer* find_offer(WaylandSeat::impl* s, zwlr_data_control_offer_v1* obj) {
  for (auto& o : s->offers) {
    if (o.obj == obj) return &o;
  }
  return nullptr;
}
void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* obj) {
  auto* s = static_cast<WaylandSeat::impl*>(data);
  std::lock_guard lock(s->mutex);
  // A null object means the selection was cleared, which leaves the slot null.
  s->forget(s->clipboard, obj ? find_offer(s, obj) : nullptr);
}
void on_primary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* obj) {
  auto* s = static_cast<WaylandSeat::impl*>(data);
  std::lock_guard lock(s->mutex);
  s->forget(s->primary, obj ? find_offer(s, obj) : nullptr);
}
void on_finished(void*, zwlr_data_control_device_v1*) {}
// The entries are matched by position, in the protocol's order of events, so the primary selection
// comes after finished.
const zwlr_data_control_device_v1_listener kDevice{on_data_offer, on_selection, on_finished,
                                                   on_primary};

void on_send(void* data, zwlr_data_control_source_v1*, const char* mime, int fd) {
  auto* src = static_cast<Source*>(data);
  Fd owned(fd);
  std::string bytes;
  {
    // The bytes are copied so that the slow write runs without the mutex. The source cannot vanish
    // meanwhile, as on_cancelled runs on this same thread. For a type it lacks, the pipe is closed
    // unwritten and the requester reads an empty result.
    std::lock_guard lock(src->seat->mutex);
    auto found = src->contents.find(mime);
    if (found == src->contents.end()) return;
    bytes = found->second;
  }
  selection::write_all(std::move(owned), bytes);
  // Reported only after write_all has returned, so the waiter does not replace the selection while
  // the target is still reading.
  if (src->piece) {
    std::lock_guard lock(src->seat->mutex);
    src->seat->piece_read = true;
    src->seat->changed.notify_all();
  }
}
void on_cancelled(void* data, zwlr_data_control_source_v1* obj) {
  auto* src = static_cast<Source*>(data);
  auto* s = src->seat;
  std::lock_guard lock(s->mutex);
  zwlr_data_control_source_v1_destroy(obj);
  // This frees the source that data points to, so the seat was taken from it beforehand.
  s->sources.remove_if([&](const Source& x) { return x.obj == obj; });
}
const zwlr_data_control_source_v1_listener kSource{on_send, on_cancelled};

}  // namespace

// An offer stays while it is the clipboard or the primary selection; the one it replaces goes.
void WaylandSeat::impl::forget(Offer*& slot, Offer* replacement) {
  // Called with the mutex held. The slot is changed first, so the test below asks whether either
  // slot still uses the old offer: with A as clipboard and B replacing it, A is destroyed unless
  // it is also the primary selection.
  Offer* old = std::exchange(slot, replacement);
  if (old && old != clipboard && old != primary) {
    zwlr_data_control_offer_v1_destroy(old->obj);
    offers.remove_if([&](const Offer& o) { return &o == old; });
  }
}

void WaylandSeat::impl::run(std::stop_token stop) {
  // A reader that closes its pipe early must not end the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  while (!stop.stop_requested()) {
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    // Requests made by the listeners are sent before the thread sleeps, since poll has no timeout.
    wl_display_flush(display);
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r > 0 && (fds[0].revents & POLLIN)) {
      if (wl_display_read_events(display) != 0) break;  // the compositor went away
    } else {
      // Every successful prepare_read must end in a read or a cancel; otherwise a roundtrip on
      // another thread would wait for this one.
      wl_display_cancel_read(display);
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
    wl_display_dispatch_pending(display);
    timespec zero{};
    // A blocked SIGPIPE stays pending after a failed write, so it is taken off here without
    // waiting.
    sigtimedwait(&pipe_signal, nullptr, &zero);
  }
  std::lock_guard lock(mutex);
  changed.notify_all();
}

// Waits until the compositor has handled every request sent so far, on a queue of its own
// beside the reader thread's.
bool WaylandSeat::impl::sync() {
  // The roundtrip dispatches this queue alone, so no listener runs on the caller's thread.
  wl_event_queue* queue = wl_display_create_queue(display);
  if (!queue) return false;
  bool ok = wl_display_roundtrip_queue(display, queue) >= 0;
  wl_event_queue_destroy(queue);
  return ok;
}

std::optional<Contents> WaylandSeat::impl::read_offer(Offer* offer) {
  std::vector<std::string> types;
  {
    std::lock_guard lock(mutex);
    if (!offer) return Contents{};
    types = offer->types;
  }
  Contents contents;
  std::size_t total = 0;
  for (const auto& mime : types) {
    if (!selection::is_content_type(mime)) continue;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
    Fd rd(p[0]);
    {
      Fd wr(p[1]);
      std::lock_guard lock(mutex);
      // Another client may have replaced (and so destroyed) it meanwhile.
      if (offer != clipboard && offer != primary) return std::nullopt;
      // libwayland duplicates the descriptor for sending. Our write end closes with this scope;
      // while it stayed open, read_all would never see the end of the pipe.
      zwlr_data_control_offer_v1_receive(offer->obj, mime.c_str(), wr.get());
      wl_display_flush(display);
    }
    auto bytes = selection::read_all(rd.get());
    // A type that cannot be read is left out and the others are kept. The limit also holds for the
    // sum: 40 MiB in one type and 30 MiB in another make 70, over 64, so nothing is saved.
    if (!bytes) continue;
    total += bytes->size();
    if (total > selection::kMaxSaved) return std::nullopt;
    contents.emplace(mime, std::move(*bytes));
  }
  return contents;
}

void WaylandSeat::impl::set_selections(const std::optional<Contents>& clip,
                                       const std::optional<Contents>& prim, bool piece) {
  std::lock_guard lock(mutex);
  auto make = [&](const std::optional<Contents>& contents) -> zwlr_data_control_source_v1* {
    // Missing and empty contents both give a null source, which clears that selection.
    if (!contents || contents->empty()) return nullptr;
    Source& src = sources.emplace_back();
    src.seat = this;
    src.contents = *contents;
    src.piece = piece;
    src.obj = zwlr_data_control_manager_v1_create_data_source(manager);
    // Listener and types must be in place before the source is set as a selection. The source it
    // replaces is freed later, by on_cancelled.
    zwlr_data_control_source_v1_add_listener(src.obj, &kSource, &src);
    for (const auto& [mime, bytes] : *contents) {
      zwlr_data_control_source_v1_offer(src.obj, mime.c_str());
    }
    return src.obj;
  };
  zwlr_data_control_device_v1_set_selection(device, make(clip));
  zwlr_data_control_device_v1_set_primary_selection(device, make(prim));
  wl_display_flush(display);
}

WaylandSeat::WaylandSeat(std::unique_ptr<impl> impl) : impl_(std::move(impl)) {}
WaylandSeat::~WaylandSeat() = default;

tl::expected<std::unique_ptr<WaylandSeat>, std::string> WaylandSeat::connect() {
  auto s = std::make_unique<impl>();
  s->display = wl_display_connect(nullptr);
  if (!s->display) return tl::unexpected(std::string("wayland: cannot connect to the compositor"));
  s->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  s->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!s->xkb || s->wake.get() < 0) return tl::unexpected(std::string("wayland: out of resources"));
  s->registry = wl_display_get_registry(s->display);
  wl_registry_add_listener(s->registry, &kRegistry, s.get());
  if (wl_display_roundtrip(s->display) < 0) {
    return tl::unexpected(std::string("wayland: the compositor closed the connection"));
  }
  if (!s->seat) return tl::unexpected(std::string("wayland: no seat"));
  wl_seat_add_listener(s->seat, &kSeat, s.get());
  // Data-control is optional: without it the keymap still works and can_own_selections() returns
  // false.
  if (s->manager) {
    s->device = zwlr_data_control_manager_v1_get_data_device(s->manager, s->seat);
    zwlr_data_control_device_v1_add_listener(s->device, &kDevice, s.get());
  }
  // The capabilities, then the keymap and the current selections with their types.
  for (int i = 0; i < 3; ++i) {
    // One trip is not enough: the keyboard is requested from within on_capabilities, so its keymap
    // can only come with a later trip.
    if (wl_display_roundtrip(s->display) < 0) {
      return tl::unexpected(std::string("wayland: the compositor closed the connection"));
    }
  }
  if (!s->keymap) return tl::unexpected(std::string("wayland: the seat has no keymap"));
  impl* raw = s.get();
  // Started last, so that the roundtrips above had the event queue to themselves. The raw pointer
  // stays good because the impl does not move with its unique_ptr, and its destructor joins the
  // thread.
  s->reader = std::jthread([raw](std::stop_token stop) { raw->run(stop); });
  return std::unique_ptr<WaylandSeat>(new WaylandSeat(std::move(s)));
}

KeyPlan WaylandSeat::key_plan(std::uint32_t layout) const {
  // Held for the whole build of the plan, as on_keymap may release the keymap at any moment.
  std::lock_guard lock(impl_->mutex);
  return KeyPlan::from_keymap(impl_->keymap, layout);
}

bool WaylandSeat::can_own_selections() const {
  return impl_->device != nullptr;
}

tl::expected<void, std::string> WaylandSeat::own_selections(const std::string& text) {
  if (!impl_->device) return tl::unexpected(std::string("wayland: no data-control on this seat"));
  Offer* clip = nullptr;
  Offer* prim = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    clip = impl_->clipboard;
    prim = impl_->primary;
    impl_->piece_read = false;
  }
  // The offers stay alive while they are current; only the reader thread replaces them, and
  // nothing else sets the selection between here and the set below but another client.
  impl_->saved_clipboard = impl_->read_offer(clip);
  impl_->saved_primary = impl_->read_offer(prim);
  Contents piece;
  for (const char* mime : kTextTypes) piece.emplace(mime, text);
  // Klipper and other clipboard histories keep no copy of a dictated piece.
  piece.emplace("x-kde-passwordManagerHint", "secret");
  // Both selections get the same piece, each through a source of its own.
  impl_->set_selections(piece, piece, true);
  // After this roundtrip the compositor has handled the change, so a paste key sent next meets the
  // piece.
  if (!impl_->sync()) {
    return tl::unexpected(std::string("wayland: the compositor did not answer"));
  }
  return {};
}

void WaylandSeat::expect_read() {
  std::lock_guard lock(impl_->mutex);
  impl_->piece_read = false;
}

bool WaylandSeat::wait_until_read(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  // The flag is tested before sleeping, so a read that came between expect_read() and this call is
  // not missed.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->piece_read; });
}

void WaylandSeat::restore_selections() {
  // Not marked as a piece, so later reads of the user's own contents do not set piece_read.
  impl_->set_selections(impl_->saved_clipboard, impl_->saved_primary, false);
  impl_->sync();
}

}  // namespace portal

namespace portal {

std::string WaylandSeat::clipboard_text() {
  impl_->sync();  // the selection events sent so far
  Offer* clip = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    clip = impl_->clipboard;
  }
  // Works while this connection owns the clipboard too, since the reader thread fills the pipe;
  // called on that thread, it would wait for itself.
  auto contents = impl_->read_offer(clip);
  return contents ? selection::text_of(*contents) : std::string();
}

}  // namespace portal
