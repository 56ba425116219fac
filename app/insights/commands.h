// The page commands of the insights subsystem.
#pragma once

#include "commands/rows.h"

namespace insights {

// The page commands of this subsystem, for the dispatcher.
commands::Rows command_rows();

}  // namespace insights
