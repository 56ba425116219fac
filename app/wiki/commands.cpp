/*
 * Connects the wiki to the shared account and history objects and offers it as commands.
 * sources_of wraps those objects in callbacks, so a run gets the values of the moment it asks;
 * command_rows binds the shared Sources into the handlers. The page and status commands are
 * synchronous and work on the current account's wiki folder, while the manual ingest is
 * asynchronous and tied to the runs' lane.
 */
#include "wiki/commands.h"

#include "account/commands.h"
#include "wiki/status.h"

namespace wiki {
namespace {

// A manual run takes at most this many pending days.
constexpr std::size_t kManualMaxDays = 60;

using Shared = std::shared_ptr<const Sources>;

// The account folder is asked for on each call and not stored, so the commands follow the account
// in use.
std::filesystem::path wiki_of(const Shared& sources) {
  return wiki_dir_of(sources->account_dir());
}

}  // namespace

Sources sources_of(std::shared_ptr<account::State> account,
                   std::shared_ptr<history::History> history, MeetingLoaders meetings) {
  Sources s;
  // The callbacks hold their own shared_ptr copies, which keep the account and the history alive
  // for as long as the Sources or a copy of it exists.
  s.account_dir = [account] { return account->user_dir(); };
  s.daily_stats = [history] { return history->daily_stats(); };
  s.entries = [history] { return history->list(); };
  s.token = [account] { return account::ai_token(account->session()); };
  s.wiki_updated = [account] { account->emit("wiki-updated", ""); };
  s.meetings = std::move(meetings);
  return s;
}

// Each answer is a native::Answer built in the records' own key order.
// clang-format off
commands::Rows command_rows(Shared state) {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  using native::Answer;
  return {
    {"cmd_wiki_graph", Mode::Sync, [=](Args& a) {
       return call([](const Shared& s) -> Answer { return graph_answer(wiki_of(s)); },
                   a.managed(state));
     }},
    {"cmd_wiki_page", Mode::Sync, [=](Args& a) {
       return call([](const Shared& s, const std::string& slug) -> Answer {
         return page_answer(wiki_of(s), slug);
       }, a.managed(state), a.text("slug"));
     }},
    {"cmd_wiki_delete_page", Mode::Sync, [=](Args& a) {
       return call([](const Shared& s, const std::string& slug) {
         return delete_answer(wiki_of(s), slug);
       }, a.managed(state), a.text("slug"));
     }},
    {"cmd_wiki_status", Mode::Sync, [=](Args& a) {
       return call([](const Shared& s) -> Answer {
         return to_json(status_answer(wiki_of(s), s->daily_stats()));
       }, a.managed(state));
     }},
    {"cmd_wiki_ingest_now", Mode::Async, [=](Args& a) {
       return call([](native::App&, const Shared& s) {
         return ingest_pending(*s, kManualMaxDays);
       }, a.app(), a.managed(state));
     }, run_lane()},
  };
}
// clang-format on

}  // namespace wiki
