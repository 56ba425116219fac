// The wiki's daily job, as the shell's daily thread runs it: a blocking job run to completion on
// the wiki's own lane (never on the shared pool); it ends with a status text, or an error text.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "wiki/runs.h"

namespace wiki {

// Ingests yesterday's material into the wiki when that day is still pending.
tl::expected<std::string, std::string> ingest_daily(const Sources& sources);

}  // namespace wiki
