/*
 * Keeps a live list of the compositor's toplevel windows, fed by Wayland events. connect() opens
 * the display and makes two round trips on the calling thread; only then does the reader thread
 * start and take over all event dispatching. Title, app id and state events gather in a handle's
 * pending copy, and a "done" event publishes that copy for list() to read from other threads under
 * the mutex. Once the connection is lost, list() returns nothing for the rest of the object's
 * life. On destruction the reader is woken and joined before the state it uses goes away.
 */
#include "native/linux/wayland/foreign_toplevels.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>

#include <wayland-client.h>

#include "core/fileio.h"
#include "native/linux/wayland/wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace native::wayland {
namespace {

// Version 3 adds the parent event only; the listener below handles every event up to it.
constexpr std::uint32_t kManagerVersion = 3;

// One deleter for all four kinds of Wayland object: the pointer's type picks the overload, so
// Owned works for each.
struct Free {
  void operator()(wl_display* d) const { wl_display_disconnect(d); }
  void operator()(wl_registry* r) const { wl_registry_destroy(r); }
  void operator()(zwlr_foreign_toplevel_manager_v1* m) const {
    zwlr_foreign_toplevel_manager_v1_destroy(m);
  }
  void operator()(zwlr_foreign_toplevel_handle_v1* h) const {
    zwlr_foreign_toplevel_handle_v1_destroy(h);
  }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// One toplevel: what its events have said so far, and what its last "done" made current.
struct Handle {
  Owned<zwlr_foreign_toplevel_handle_v1> proxy;
  // Touched only by the thread that dispatches events, so it needs no lock. It is never reset, as
  // a later update may bring just a new title and must keep the app id.
  Toplevel pending;
  Toplevel current;
  bool announced = false;  // a "done" has come
};

}  // namespace

struct ForeignToplevels::State {
  // Declared first, so destroyed last: every proxy below belongs to this connection.
  Owned<wl_display> display;
  Owned<wl_registry> registry;
  Owned<zwlr_foreign_toplevel_manager_v1> manager;
  fileio::Fd wake;  // eventfd: the reader stops
  std::list<Handle> handles;

  mutable std::mutex mutex;  // guards `handles[*].current`, `announced` and `lost`
  bool lost = false;

  static State& of(void* data) { return *static_cast<State*>(data); }

  // Takes no lock: the list's structure changes only on the dispatching thread, which is also the
  // one that calls this.
  Handle* find(zwlr_foreign_toplevel_handle_v1* proxy) {
    const auto it = std::find_if(handles.begin(), handles.end(),
                                 [&](const Handle& h) { return h.proxy.get() == proxy; });
    return it == handles.end() ? nullptr : &*it;
  }

  static void on_global(void* data, wl_registry* registry, std::uint32_t id, const char* interface,
                        std::uint32_t version) {
    auto& s = of(data);
    // The first matching global wins; a second one would replace a manager already in use.
    if (s.manager || std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) != 0)
      return;
    s.manager.reset(static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, id, &zwlr_foreign_toplevel_manager_v1_interface,
                         std::min(version, kManagerVersion))));
    zwlr_foreign_toplevel_manager_v1_add_listener(s.manager.get(), &kManagerListener, &s);
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                          zwlr_foreign_toplevel_handle_v1* proxy) {
    auto& s = of(data);
    const std::lock_guard lock(s.mutex);
    auto& h = s.handles.emplace_back();
    h.proxy.reset(proxy);
    // Attached inside this callback, before the handle's own events are dispatched; events that
    // find no listener are dropped.
    zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &kHandleListener, &s);
  }
  // The compositor sends nothing more: the list would only grow stale.
  static void on_finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    auto& s = of(data);
    const std::lock_guard lock(s.mutex);
    s.lost = true;
  }
  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{on_toplevel,
                                                                              on_finished};

  static void on_title(void* data, zwlr_foreign_toplevel_handle_v1* proxy, const char* title) {
    if (auto* h = of(data).find(proxy)) h->pending.title = title;
  }
  static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* proxy, const char* app_id) {
    if (auto* h = of(data).find(proxy)) h->pending.app_id = app_id;
  }
  static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void on_state(void* data, zwlr_foreign_toplevel_handle_v1* proxy, wl_array* states) {
    auto* h = of(data).find(proxy);
    if (!h) return;
    // Each state event carries the full set, so a flag missing from the array is off. An array of
    // 8 bytes holds two values.
    h->pending.activated = false;
    h->pending.minimized = false;
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) h->pending.activated = true;
      if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) h->pending.minimized = true;
    }
  }
  static void on_done(void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
    auto& s = of(data);
    auto* h = s.find(proxy);
    if (!h) return;
    const std::lock_guard lock(s.mutex);
    // Copied whole under the lock, so list() never sees a new title beside an old state.
    h->current = h->pending;
    h->announced = true;
  }
  static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
    auto& s = of(data);
    const std::lock_guard lock(s.mutex);
    s.handles.remove_if([&](const Handle& h) { return h.proxy.get() == proxy; });
  }
  static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {
  }
  // The order follows the protocol's event order; on_output stands twice, for entering and for
  // leaving an output.
  static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener{
      on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

  bool open() {
    display.reset(wl_display_connect(nullptr));
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!display || wake.get() < 0) return false;
    registry.reset(wl_display_get_registry(display.get()));
    // The listeners keep this raw pointer, so the State must stay at one address; connect() hands
    // on only the unique_ptr to it.
    wl_registry_add_listener(registry.get(), &kRegistryListener, this);
    // The first round trip binds the manager, the second brings every toplevel with its title.
    if (wl_display_roundtrip(display.get()) < 0 || !manager) return false;
    return wl_display_roundtrip(display.get()) >= 0;
  }

  // Reads and handles the compositor's events until stopped or the connection breaks.
  void run(const std::stop_token& stop) {
    wl_display* d = display.get();
    while (!stop.stop_requested()) {
      while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
      wl_display_flush(d);
      pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      const bool readable = ready > 0 && (fds[0].revents & POLLIN);
      // Every successful prepare_read must be paired with a read or a cancel. This covers a
      // wake-up through the eventfd and an interrupted poll.
      if (!readable) wl_display_cancel_read(d);
      if (readable && wl_display_read_events(d) != 0) break;
      if (!readable && (fds[0].revents & (POLLHUP | POLLERR))) break;
      if (wl_display_dispatch_pending(d) < 0) break;
    }
    const std::lock_guard lock(mutex);
    // A requested stop is not a lost connection.
    if (!stop.stop_requested()) lost = true;
  }
};

std::unique_ptr<ForeignToplevels> ForeignToplevels::connect() {
  auto state = std::make_unique<State>();
  if (!state->open()) return nullptr;
  return std::make_unique<ForeignToplevels>(std::move(state));
}

ForeignToplevels::ForeignToplevels(std::unique_ptr<State> state)
    : state_(std::move(state)),
      reader_([s = state_.get()](std::stop_token stop) { s->run(stop); }) {}

ForeignToplevels::~ForeignToplevels() {
  // The stop is requested before the write, so the woken reader sees it in its loop condition. The
  // eventfd keeps its count, so a write that comes before the poll still ends it.
  reader_.request_stop();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(state_->wake.get(), &one, sizeof one);
  reader_.join();
}

std::optional<std::vector<Toplevel>> ForeignToplevels::list() const {
  const std::lock_guard lock(state_->mutex);
  if (state_->lost) return std::nullopt;
  std::vector<Toplevel> out;
  for (const auto& h : state_->handles) {
    // A toplevel whose first "done" has not come has no complete data yet and is left out.
    if (h.announced) out.push_back(h.current);
  }
  // Stable, so the rest keep their order: A, B, C with B activated becomes B, A, C.
  std::stable_partition(out.begin(), out.end(), [](const Toplevel& t) { return t.activated; });
  return out;
}

}  // namespace native::wayland
