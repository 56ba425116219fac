// The log view: the last lines of the newest log file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace shell {

inline constexpr std::uint64_t kDefaultLogLines = 300;
inline constexpr std::string_view kNoLogFile = "(no log file yet)";

// The last `lines` lines (300 when absent) of the newest log file in paths::log_dir().
tl::expected<std::string, std::string> cmd_read_log(std::optional<std::uint64_t> lines);
// The same for any log directory.
tl::expected<std::string, std::string> read_log_tail(const std::filesystem::path& dir,
                                                     std::uint64_t lines);

}  // namespace shell
