/*
 * Connects page commands to the insights service and turns its results into JSON answers. Each row
 * unpacks its arguments, calls one service method and passes the result through the answer
 * helpers, which keep an error text as the error and convert only successful values. Some rows
 * receive the shared service as a managed argument; the others take the application handle and use
 * the captured service after checking that it is there.
 */
#include "insights/commands.h"

#include "account/auth.h"
#include "account/commands.h"

namespace insights {
namespace {

using Shared = std::shared_ptr<const Service>;
using native::Answer;

Answer answer(jsonio::Ordered value) {
  return value;
}

// The converter runs only on success, so it never has to deal with a failed result.
template <class T, class F>
Answer answer(tl::expected<T, std::string> r, F&& to_json) {
  if (!r) return tl::unexpected(std::move(r).error());
  return to_json(*r);
}

// A command with nothing to return answers JSON null on success.
Answer answer(tl::expected<void, std::string> r) {
  if (!r) return tl::unexpected(std::move(r).error());
  return nullptr;
}

// An absent value becomes null, which the page can tell from an error. The call to to_json is
// resolved through the namespace of T, so the same helper serves the coach and the summaries.
template <class T>
Answer nullable(const std::optional<T>& v) {
  if (!v) return nullptr;
  return answer(to_json(*v));
}

jsonio::Ordered texts_json(const std::vector<std::string>& ids) {
  return jsonio::Ordered(ids);
}

}  // namespace

Service service_for(std::shared_ptr<account::State> account,
                    std::shared_ptr<history::History> history) {
  // Each callback holds its own shared pointer, so the account and history live as long as the
  // service. They are asked again at every call, so a changed session or directory is picked up
  // without rebuilding the service.
  Neighbours n;
  n.user_dir = [account] { return account->user_dir(); };
  n.history = [history] { return history->list(); };
  n.token = [account] { return account::ai_token(account->session()); };
  n.backend_url = [] { return account::auth::backend_url(); };
  n.emit_text = [account](const std::string& name, const std::string& payload) {
    account->emit(name, payload);
  };
  return Service(std::move(n));
}

// clang-format off
commands::Rows command_rows(Shared state) {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  using language::to_json;
  using summarize::to_json;
  // The commands that take only the application handle reach the service captured here.
  const auto with_state = [state](auto&& run) {
    // The service pointer and the callable are captured by value because the returned handler
    // outlives this call. A null service gives an error text instead of being dereferenced.
    return [state, run](native::App&) -> Answer {
      if (!state) return tl::unexpected(std::string("the application state is not ready yet"));
      return run(*state);
    };
  };
  return {
    {"cmd_analyze_language", Mode::Async, [=](Args& a) {
       return call(with_state([](const Service& s) {
         return answer(s.run_coach_analysis(), [](const auto& r) { return to_json(r); });
       }), a.app());
     }},
    {"cmd_get_cached_language_analysis", Mode::Sync, [=](Args& a) {
       return call([](const Shared& st) {
         // Two outcomes stay distinct: a failed read becomes the error, while a successful read
         // without an analysis becomes null.
         return answer(st->cached_language_analysis(),
                       [](const auto& r) { return nullable(r); });
       }, a.managed(state));
     }},
    {"cmd_get_coach_history", Mode::Sync, [=](Args& a) {
       return call([](const Shared& st) {
         return answer(st->coach_history(), [](const auto& r) { return to_json(r); });
       }, a.managed(state));
     }},
    {"cmd_clear_coach_history", Mode::Sync, [=](Args& a) {
       return call([](const Shared& st) { return answer(st->clear_coach_history()); },
                   a.managed(state));
     }},
    {"cmd_filler_timeline", Mode::Async, [=](Args& a) {
       return call([](const Shared& st) { return answer(to_json(st->filler_timeline())); },
                   a.managed(state));
     }},
    {"cmd_vocabulary", Mode::Async, [=](Args& a) {
       return call([](const Shared& st) { return answer(st->vocabulary()); },
                   a.managed(state));
     }},
    {"cmd_summarize_day", Mode::Async, [=](Args& a) {
       return call([=](native::App& app, const std::string& date) {
         // The inner callable borrows the date by reference, which holds only because the wrapped
         // handler is invoked at once with the application; it must not be stored.
         return with_state([&](const Service& s) {
           return answer(s.summarize_day(date), [](const auto& r) { return to_json(r); });
         })(app);
       }, a.app(), a.text("date"));
     }},
    {"cmd_summarize_week", Mode::Async, [=](Args& a) {
       return call(with_state([](const Service& s) {
         return answer(s.summarize_week(), [](const auto& r) { return to_json(r); });
       }), a.app());
     }},
    {"cmd_get_cached_day_summary", Mode::Sync, [=](Args& a) {
       return call([=](native::App& app, const std::string& date) {
         // Invoked immediately for the same reason as in the day summary above: the date is
         // borrowed.
         return with_state([&](const Service& s) { return nullable(s.cached_day_summary(date)); })(app);
       }, a.app(), a.text("date"));
     }},
    {"cmd_get_cached_week_summary", Mode::Sync, [=](Args& a) {
       return call(with_state([](const Service& s) { return nullable(s.cached_week_summary()); }),
                   a.app());
     }},
    {"cmd_get_seen_achievements", Mode::Sync, [=](Args& a) {
       return call([](const Shared& st) {
         return answer(st->seen_achievements(), texts_json);
       }, a.managed(state));
     }},
    {"cmd_save_seen_achievements", Mode::Sync, [=](Args& a) {
       return call([](const Shared& st, const std::vector<std::string>& ids) {
         return answer(st->save_seen_achievements(ids));
       }, a.managed(state), a.text_list("ids"));
     }},
  };
}
// clang-format on

}  // namespace insights
