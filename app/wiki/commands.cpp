#include "wiki/commands.h"

#include "account/commands.h"
#include "shell/app_state.h"
#include "wiki/status.h"

namespace wiki {
namespace {

// A manual run takes at most this many pending days.
constexpr std::size_t kManualMaxDays = 60;

using State = std::shared_ptr<shell::AppState>;

std::filesystem::path wiki_of(const State& state) {
  return wiki_dir_of(state->user_dir());
}

}  // namespace

Sources sources_of(const State& state) {
  Sources s;
  s.account_dir = [state] { return state->user_dir(); };
  s.daily_stats = [state] { return state->history()->daily_stats(); };
  s.entries = [state] { return state->history()->list(); };
  s.token = [] { return account::ai_token(); };
  s.wiki_updated = [state] { state->emit("wiki-updated", ""); };
  return s;
}

// Each answer is a native::Answer built in the records' own key order.
// clang-format off
commands::Rows command_rows() {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  using native::Answer;
  const auto state = &shell::managed_state;
  return {
    {"cmd_wiki_graph", Mode::Sync, [=](Args& a) {
       return call([](const State& s) -> Answer { return graph_answer(wiki_of(s)); },
                   a.managed(state));
     }},
    {"cmd_wiki_page", Mode::Sync, [=](Args& a) {
       return call([](const State& s, const std::string& slug) -> Answer {
         return page_answer(wiki_of(s), slug);
       }, a.managed(state), a.text("slug"));
     }},
    {"cmd_wiki_delete_page", Mode::Sync, [=](Args& a) {
       return call([](const State& s, const std::string& slug) {
         return delete_answer(wiki_of(s), slug);
       }, a.managed(state), a.text("slug"));
     }},
    {"cmd_wiki_status", Mode::Sync, [=](Args& a) {
       return call([](const State& s) -> Answer {
         return to_json(status_answer(wiki_of(s), s->history()->daily_stats()));
       }, a.managed(state));
     }},
    {"cmd_wiki_ingest_now", Mode::Async, [=](Args& a) {
       return call([](native::App&, const State& s) {
         return ingest_pending(sources_of(s), kManualMaxDays);
       }, a.app(), a.managed(state));
     }},
  };
}
// clang-format on

}  // namespace wiki
