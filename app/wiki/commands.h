// The page commands of the wiki subsystem, and what its runs read of the shared state.
#pragma once

#include <memory>

#include "account/state.h"
#include "commands/rows.h"
#include "history/history.h"
#include "wiki/runs.h"

namespace wiki {

// The runs' view of the shared state: the current account's folder and history, its access
// token, the "wiki-updated" event, and the account's stored meetings through `meetings`.
Sources sources_of(std::shared_ptr<account::State> account,
                   std::shared_ptr<history::History> history, MeetingLoaders meetings);

// cmd_wiki_graph, cmd_wiki_page, cmd_wiki_delete_page, cmd_wiki_status, cmd_wiki_ingest_now.
commands::Rows command_rows(std::shared_ptr<const Sources> sources);

}  // namespace wiki
