#include "wiki/commands.h"

#include "shell/app_state.h"

namespace wiki {

// Until the wiki is part of the build every command decodes its arguments as the real handler
// will, then answers "not available yet".
// clang-format off
commands::Rows command_rows() {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  const auto na = [](auto&&...) { return commands::not_available(); };
  const auto state = &shell::managed_state;
  return {
    {"cmd_wiki_graph", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_wiki_page", Mode::Sync, [=](Args& a) { return call(na, a.managed(state), a.text("slug")); }},
    {"cmd_wiki_delete_page", Mode::Sync, [=](Args& a) { return call(na, a.managed(state), a.text("slug")); }},
    {"cmd_wiki_status", Mode::Sync, [=](Args& a) { return call(na, a.managed(state)); }},
    {"cmd_wiki_ingest_now", Mode::Async, [=](Args& a) { return call(na, a.app()); }},
  };
}
// clang-format on

}  // namespace wiki
