// Private to the updater: the executable inside a release archive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace shell::updater {

inline constexpr std::string_view kExecutableName = "dictora";

// Copies the regular file "dictora" (or "./dictora") of the gzip-compressed tar in `archive_fd`
// (read from its start) to `out_fd`, piece by piece; refused when it is missing, not a regular
// file, empty or larger than `max_bytes`.
tl::expected<void, std::string> extract_executable(int archive_fd, int out_fd,
                                                   std::size_t max_bytes);

}  // namespace shell::updater
