// The insights' daily job, as the shell's daily thread runs it: a blocking job run to completion
// on the shared job pool; it ends with a status text, or an error text.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "insights/service.h"

namespace insights {

// The day's automatic coach check.
tl::expected<std::string, std::string> coach_auto_daily(const Service& service);

}  // namespace insights
