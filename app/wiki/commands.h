// The page commands of the wiki subsystem, and what its runs read of the application state.
#pragma once

#include <memory>

#include "commands/rows.h"
#include "wiki/runs.h"

namespace shell {
class AppState;
}

namespace wiki {

// The runs' view of the managed state: the current account's folder and history, its access
// token, and the "wiki-updated" event.
Sources sources_of(const std::shared_ptr<shell::AppState>& state);

// cmd_wiki_graph, cmd_wiki_page, cmd_wiki_delete_page, cmd_wiki_status, cmd_wiki_ingest_now.
commands::Rows command_rows();

}  // namespace wiki
