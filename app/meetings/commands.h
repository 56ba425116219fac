// The page commands of the meetings subsystem.
#pragma once

#include "commands/rows.h"

namespace meetings {

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows();

}  // namespace meetings
