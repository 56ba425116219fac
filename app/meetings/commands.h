// The page commands of the meetings subsystem.
#pragma once

#include <memory>

#include "account/state.h"
#include "commands/rows.h"
#include "meetings/state.h"
#include "settings/store.h"

namespace meetings {

// The page commands of this subsystem, for the dispatcher: the recording slots in `state`, the
// stored meetings in the folder of the account `account` is signed in to, the meeting language of
// `settings`.
commands::Rows command_rows(std::shared_ptr<State> state, std::shared_ptr<account::State> account,
                            std::shared_ptr<settings::Store> settings);

}  // namespace meetings
