// The page commands of the wiki subsystem.
#pragma once

#include "commands/rows.h"

namespace wiki {

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows();

}  // namespace wiki
