// The daily jobs of the insights and wiki subsystems, as the shell's daily threads run them. Each
// is a blocking job run to completion on the shared runtime; it ends with a status text, or an
// error text.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "native/framework.h"

namespace ipc {

// Ingests yesterday's material into the wiki when that day is still pending.
tl::expected<std::string, std::string> wiki_ingest_daily(native::App& app);

// The day's automatic coach check.
tl::expected<std::string, std::string> coach_auto_daily(native::App& app);

}  // namespace ipc
