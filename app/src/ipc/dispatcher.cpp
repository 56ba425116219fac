/*
 * Routes a command sent by a page to its handler. Each row of `kCommands` joins a name, a mode and
 * a captureless function that decodes the arguments and calls the handler. `dispatch_page_command`
 * finds the row through a hash index, then runs it at once or on a runtime worker, and the answer
 * goes to the page through the responder. The application state is kept behind a mutex and handed
 * out as a shared pointer. The table is the only list of commands: the index, the name list and
 * the mode query are all derived from it.
 */
#include "ipc/dispatcher.h"

#include <exception>
#include <mutex>
#include <unordered_map>

#include "history/history.h"
#include "ipc/account_commands.h"
#include "ipc/app_state.h"
#include "ipc/auth_commands.h"
#include "ipc/dictation_commands.h"
#include "ipc/dispatch_args.h"
#include "ipc/history_commands.h"
#include "ipc/settings_commands.h"
#include "ipc/shell_commands.h"
#include "ipc/windows.h"
#include "logging/logging.h"
#include "runtime/runtime.h"
#include "settings/settings.h"

namespace ipc {
namespace {

using dispatch::Args;
using dispatch::call;
using native::Answer;
using native::App;
using State = std::shared_ptr<AppState>;

constexpr std::string_view kTarget = "quorbin::ipc";

// Sync handlers run on the dispatching thread and answer before the dispatch returns, so they hold
// that thread up; Async handlers run on a runtime worker and answer later.
enum class Mode { Sync, Async };

// `run` is a plain function pointer, so the lambdas in the table cannot capture anything; whatever
// they need has to come through `Args`.
struct Command {
  std::string_view name;
  Mode mode;
  Answer (*run)(Args&);
};

// Commands whose subsystem is not part of this build yet: their arguments are decoded as for the
// real handler, then they answer this text.
constexpr std::string_view kNotAvailable = "not available yet";
// Accepts any argument list and ignores it, so one handler serves rows with different signatures.
const auto not_available = [](auto&&...) -> Answer {
  return tl::unexpected(std::string(kNotAvailable));
};

// Records with a fixed key order, as the page receives them.
native::Json ordered(jsonio::Ordered value) { return value; }
native::Json settings_json(const settings::Settings& s) {
  return ordered(settings::to_json(s));
}

// Turns a successful value into JSON with `convert` and passes an error on untouched; `convert` is
// never run on a failure.
template <class T, class F>
tl::expected<native::Json, std::string> as_json(tl::expected<T, std::string> r, F&& convert) {
  if (!r) return tl::unexpected(std::move(r).error());
  return convert(*r);
}

// clang-format off
const Command kCommands[] = {
    // ---- shell: log view, update check, diagnostics, small commands ----
    {"cmd_log", Mode::Sync, [](Args& a) {
       // The pattern of the whole table: the handler comes first, then one decoded argument per
       // parameter in the same order. The quoted strings are the argument keys the page uses, so
       // renaming one breaks the page's calls.
       return call([](const std::string& message) { cmd_log(message); }, a.text("message"));
     }},
    {"cmd_read_log", Mode::Sync, [](Args& a) {
       // The line count is optional, and the choice of a default is left to `cmd_read_log`.
       return call([](std::optional<std::uint64_t> lines) { return cmd_read_log(lines); },
                   a.optional_usize("lines"));
     }},
    {"cmd_open_url", Mode::Sync, [](Args& a) {
       return call([](App& app, const std::string& url) { return cmd_open_url(app, url); },
                   a.app(), a.text("url"));
     }},
    // Key codes forwarded by the pages are decoded and dropped: never logged, never stored.
    {"cmd_window_key", Mode::Sync, [](Args& a) {
       return call([](const std::string&, bool) {}, a.text("code"), a.boolean("down"));
     }},
    {"cmd_hotkeys_suspend", Mode::Sync, [](Args& a) {
       return call([](bool suspended) { cmd_hotkeys_suspend(suspended); }, a.boolean("suspended"));
     }},
    {"cmd_open_settings_window", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_open_settings_window(app); }, a.app());
     }},
    {"cmd_open_history_window", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_open_history_window(app); }, a.app());
     }},
    // ---- settings ----
    {"cmd_get_settings", Mode::Sync, [](Args& a) {
       // Reading the settings can fail, so the result goes through `as_json`: the record becomes
       // JSON and an error stays an error.
       return call([](const State& s) { return as_json(cmd_get_settings(*s), settings_json); },
                   a.state());
     }},
    {"cmd_save_settings", Mode::Sync, [](Args& a) {
       // The App parameter is unused but pairs with `a.app()` below; take out one and the
       // remaining arguments no longer line up.
       return call([](App&, const State& s,
                      const settings::Settings& record) { return cmd_save_settings(*s, record); },
                   a.app(), a.state(), a.settings("settings"));
     }},
    {"cmd_set_onboarding_done", Mode::Sync, [](Args& a) {
       return call([](const State& s, std::optional<bool> done) {
         return cmd_set_onboarding_done(*s, done);
       }, a.state(), a.optional_boolean("done"));
     }},
    // ---- history ----
    {"cmd_history_list", Mode::Sync, [](Args& a) {
       // The history record is converted to ordered JSON here, so `cmd_history_list` itself deals
       // in plain types and knows nothing of the page's format.
       return call([](const State& s) { return ordered(history::to_json(cmd_history_list(*s))); },
                   a.state());
     }},
    {"cmd_history_search", Mode::Sync, [](Args& a) {
       return call([](const State& s, const std::string& query) {
         return ordered(history::to_json(cmd_history_search(*s, query)));
       }, a.state(), a.text("query"));
     }},
    {"cmd_history_totals", Mode::Sync, [](Args& a) {
       return call([](const State& s) { return ordered(history::to_json(cmd_history_totals(*s))); },
                   a.state());
     }},
    {"cmd_history_total_count", Mode::Sync, [](Args& a) {
       return call([](const State& s) { return cmd_history_total_count(*s); }, a.state());
     }},
    {"cmd_daily_stats", Mode::Sync, [](Args& a) {
       return call([](const State& s) { return ordered(history::to_json(cmd_daily_stats(*s))); },
                   a.state());
     }},
    {"cmd_fetch_latest_version", Mode::Async, [](Args& a) {
       // Needs no arguments, so nothing is decoded. It is Async so that the lookup does not hold
       // up the dispatching thread.
       return call([] { return cmd_fetch_latest_version(); });
     }},
    {"cmd_diagnostics", Mode::Sync, [](Args& a) {
       return call([](const State& s) { return ordered(to_json(cmd_diagnostics(*s))); }, a.state());
     }},
    {"cmd_app_version", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_app_version(app); }, a.app());
     }},
    // Answers only when the restart failed: a restarted process has no page to answer.
    {"cmd_restart_app", Mode::Sync, [](Args& a) {
       // `cmd_restart_app` returns the failure text itself, so there is no success branch. The
       // explicit return type is needed because the lambda would otherwise return a bare
       // `unexpected` instead of an `expected`.
       return call([](App& app) -> tl::expected<void, std::string> {
         return tl::unexpected(cmd_restart_app(app));
       }, a.app());
     }},
    {"cmd_get_autolaunch", Mode::Sync, [](Args& a) {
       return call([](App& app) { return cmd_get_autolaunch(app); }, a.app());
     }},
    {"cmd_set_autolaunch", Mode::Sync, [](Args& a) {
       return call([](App& app, bool enabled) { return cmd_set_autolaunch(app, enabled); }, a.app(),
                   a.boolean("enabled"));
     }},
    // The build is never a store build.
    {"cmd_store_build", Mode::Sync, [](Args& a) { return call([] { return cmd_store_build(); }); }},
    // ---- account ----
    {"cmd_auth_status", Mode::Sync, [](Args& a) { return call([] { return cmd_auth_status(); }); }},
    {"cmd_login", Mode::Async, [](Args& a) {
       // Email and password have the same type, so the compiler would not notice if they were
       // swapped; their order must match the `a.text` calls below.
       return call([](App& app, const State& s, const std::string& email, const std::string& password) {
         return cmd_login(app, s, email, password);
       }, a.app(), a.state(), a.text("email"), a.text("password"));
     }},
    {"cmd_signup", Mode::Async, [](Args& a) {
       return call([](App& app, const State& s, const std::string& email, const std::string& password) {
         return cmd_signup(app, s, email, password);
       }, a.app(), a.state(), a.text("email"), a.text("password"));
     }},
    {"cmd_logout", Mode::Sync, [](Args& a) {
       return call([](App& app, const State& s) { return cmd_logout(app, s); }, a.app(), a.state());
     }},
    {"cmd_delete_account", Mode::Async, [](Args& a) {
       return call([](App& app, const State& s) { return cmd_delete_account(app, s); }, a.app(),
                   a.state());
     }},
    {"cmd_account_first_name", Mode::Async, [](Args& a) {
       return call([] { return cmd_account_first_name(); });
     }},
    {"cmd_login_with_google", Mode::Async, [](Args& a) {
       return call([](App& app, const State& s) { return cmd_login_with_google(app, s); }, a.app(),
                   a.state());
     }},
    {"cmd_send_feedback", Mode::Async, [](Args& a) {
       return call([](const std::string& kind, const std::string& message) {
         return cmd_send_feedback(kind, message);
       }, a.text("kind"), a.text("message"));
     }},
    {"cmd_email_support", Mode::Sync, [](Args& a) { return call([] { return cmd_email_support(); }); }},
    // ---- dictation ----
    {"cmd_cancel_recording", Mode::Sync, [](Args& a) {
       // The App is decoded to match the page's call and then dropped, as the handler takes no
       // arguments.
       return call([](App&) { cmd_cancel_recording(); }, a.app());
     }},
    {"cmd_retype", Mode::Sync, [](Args& a) {
       return call([](const std::string& text) { return cmd_retype(text); }, a.text("text"));
     }},
    {"cmd_copy_to_clipboard", Mode::Sync, [](Args& a) {
       return call([](App& app, const std::string& text) { return cmd_copy_to_clipboard(app, text); },
                   a.app(), a.text("text"));
     }},
    {"cmd_transcribe_upload", Mode::Async, [](Args& a) {
       // The key "saveToHistory" reaches `save` by its position, not by its name.
       return call([](App& app, const std::string& path, bool save) {
         return cmd_transcribe_upload(app, path, save);
       }, a.app(), a.text("path"), a.boolean("saveToHistory"));
     }},
    {"cmd_retry_transcription", Mode::Async, [](Args& a) {
       // Async, while the `cmd_can_retry` query for the same kind of id answers at once.
       return call([](App& app, std::uint64_t id) { return cmd_retry_transcription(app, id); },
                   a.app(), a.u64("id"));
     }},
    {"cmd_can_retry", Mode::Sync, [](Args& a) {
       return call([](const State& s, std::uint64_t id) { return cmd_can_retry(*s, id); },
                   a.state(), a.u64("id"));
     }},
    // ---- meetings ----
    {"cmd_start_meeting", Mode::Sync, [](Args& a) { return call(not_available, a.app(), a.optional_text("language")); }},
    {"cmd_stop_meeting", Mode::Sync, [](Args& a) { return call(not_available, a.app()); }},
    {"cmd_meeting_active", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    {"cmd_list_meetings", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    {"cmd_get_meeting", Mode::Sync, [](Args& a) { return call(not_available, a.state(), a.text("id")); }},
    {"cmd_delete_meeting", Mode::Sync, [](Args& a) { return call(not_available, a.state(), a.text("id")); }},
    {"cmd_regenerate_notes", Mode::Async, [](Args& a) { return call(not_available, a.app(), a.text("id")); }},
    {"cmd_meeting_rename_speaker", Mode::Sync, [](Args& a) {
       return call(not_available, a.state(), a.text("id"), a.text("speaker"), a.text("name"));
     }},
    {"cmd_get_meeting_suggestion", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    {"cmd_dismiss_meeting_suggestion", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    // ---- insights ----
    {"cmd_analyze_language", Mode::Async, [](Args& a) { return call(not_available, a.app()); }},
    {"cmd_get_cached_language_analysis", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    {"cmd_get_coach_history", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    {"cmd_clear_coach_history", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    {"cmd_filler_timeline", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    {"cmd_vocabulary", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    {"cmd_summarize_day", Mode::Async, [](Args& a) { return call(not_available, a.app(), a.text("date")); }},
    {"cmd_summarize_week", Mode::Async, [](Args& a) { return call(not_available, a.app()); }},
    {"cmd_get_cached_day_summary", Mode::Sync, [](Args& a) { return call(not_available, a.app(), a.text("date")); }},
    {"cmd_get_cached_week_summary", Mode::Sync, [](Args& a) { return call(not_available, a.app()); }},
    {"cmd_get_seen_achievements", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    {"cmd_save_seen_achievements", Mode::Sync, [](Args& a) { return call(not_available, a.state(), a.text_list("ids")); }},
    // ---- wiki ----
    {"cmd_wiki_graph", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    {"cmd_wiki_page", Mode::Sync, [](Args& a) { return call(not_available, a.state(), a.text("slug")); }},
    {"cmd_wiki_delete_page", Mode::Sync, [](Args& a) { return call(not_available, a.state(), a.text("slug")); }},
    {"cmd_wiki_status", Mode::Sync, [](Args& a) { return call(not_available, a.state()); }},
    {"cmd_wiki_ingest_now", Mode::Async, [](Args& a) { return call(not_available, a.app()); }},
};
// clang-format on

static_assert(std::size(kCommands) == 64);

// Built on the first lookup; C++ makes that initialisation thread-safe. Keys view string literals
// and values point into `kCommands`, and both last as long as the program, so the pointers can be
// kept.
const std::unordered_map<std::string_view, const Command*>& index() {
  static const auto map = [] {
    std::unordered_map<std::string_view, const Command*> m;
    // `emplace` keeps the first entry for a name, so a second row with the same name would never
    // be reached, although it would still count in the table and in `command_names`.
    for (const auto& c : kCommands) m.emplace(c.name, &c);
    return m;
  }();
  return map;
}

// The match is exact and case-sensitive; an unknown name gives null, which callers must check.
const Command* find(std::string_view name) {
  auto it = index().find(name);
  return it == index().end() ? nullptr : it->second;
}

// Runs one arm; an exception escaping a handler becomes the call's error instead of unwinding
// into the event loop or a runtime worker.
Answer run_guarded(const Command& c, Args& args) {
  try {
    return c.run(args);
  } catch (const std::exception& e) {
    // The text is copied into the answer because the exception is gone once the handler ends.
    return tl::unexpected(std::string(e.what()));
  } catch (...) {
    // Catches what does not derive from `std::exception` and so carries no message to pass on.
    return tl::unexpected(std::string("command failed"));
  }
}

// Guards the pointer `g_state` only, not the contents of the state it points to.
std::mutex g_state_mutex;
std::shared_ptr<AppState> g_state;

}  // namespace

void manage_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(g_state_mutex);
  // If this was the last reference, the replaced state is destroyed while the lock is held, so its
  // destructor must not call `manage_state` or `managed_state`: the mutex is not recursive.
  g_state = std::move(state);
}

std::shared_ptr<AppState> managed_state() {
  std::lock_guard lock(g_state_mutex);
  // Returns a copy, so the caller's state stays alive even if it is replaced meanwhile. It is null
  // until `manage_state` has been called with a state.
  return g_state;
}

bool dispatch_page_command(App& app, const std::string& name, const std::string& args_json,
                           native::Responder& responder) {
  const Command* c = find(name);
  // False means that the name is unknown and the responder is untouched, so the caller still has
  // to answer. True means that the command was taken, even when its handler fails, since failures
  // travel in the answer.
  if (c == nullptr) return false;
  // Only the name: arguments may carry what the user typed (key codes, passwords).
  logging::trace(kTarget, "page command", {logging::text("name", name)});
  // Held by a shared pointer because an Async command uses the arguments after this function has
  // returned.
  auto args = std::make_shared<Args>(app, name, args_json);
  if (c->mode == Mode::Sync) {
    responder.finish(run_guarded(*c, *args));
    return true;
  }
  // The caller's responder is only a reference, so it is moved to the heap to last until the
  // worker answers. After that the caller must not use its own object. The shared pointer also
  // keeps the closure below copyable.
  auto reply = std::make_shared<native::Responder>(std::move(responder));
  // The raw pointer `c` can be captured because it points into the static table; `args` and
  // `reply` are captured as shared owners and freed with the closure.
  runtime::spawn([c, args, reply] { reply->finish(run_guarded(*c, *args)); });
  return true;
}

// "cmd_x" gives "Command cmd_x not found".
std::string command_not_found(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

// Names come in table order, which the hash index does not preserve. The list is built once and
// its views point to literals, so they stay valid.
const std::vector<std::string_view>& command_names() {
  static const auto names = [] {
    std::vector<std::string_view> v;
    for (const auto& c : kCommands) v.push_back(c.name);
    return v;
  }();
  return names;
}

// An unknown name gives false just as a Sync command does, so this cannot be used to test whether
// a command exists.
bool is_async_command(std::string_view name) {
  const Command* c = find(name);
  return c != nullptr && c->mode == Mode::Async;
}

}  // namespace ipc
