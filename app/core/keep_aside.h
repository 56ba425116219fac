// A stored file that cannot be read is never written over: it is renamed beside itself, so the
// user's data survives the store starting again from nothing.
#pragma once

#include <filesystem>
#include <string_view>

#include <tl/expected.hpp>

#include "core/fileio.h"

namespace fileio {

// Renames `path` to `path` + ".bad-<unix-ms>" (with "-1" to "-9" after it when that name is
// taken) and logs `problem`, what was wrong with the file, under `target`. Returns the new path.
// When the file cannot be moved, the failure is logged and returned: nothing may then be written
// over the file.
tl::expected<std::filesystem::path, Error> keep_aside(const std::filesystem::path& path,
                                                      std::string_view problem,
                                                      std::string_view target);

}  // namespace fileio
