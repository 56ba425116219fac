// Private to the updater: the executable inside a release archive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace shell::updater {

inline constexpr std::string_view kExecutableName = "dictora";

// The bytes of the regular file "dictora" (or "./dictora") of a gzip-compressed tar; refused when
// it is missing, not a regular file, empty or larger than `max_bytes`.
tl::expected<std::string, std::string> extract_executable(std::string_view archive_bytes,
                                                          std::size_t max_bytes);

}  // namespace shell::updater
