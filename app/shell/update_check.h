// The check for a newer release: each place that may name it asked in turn, the version read
// from its answer.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/http.h"

namespace shell {

inline constexpr std::string_view kUpdateUserAgent = "Dictora/0.2.4";
inline constexpr std::string_view kUpdateUnreachable = "couldn't reach the update service";
inline constexpr std::string_view kNoVersion = "no version in response";

// One place that may name the newest release; `label` is what the log calls it.
struct UpdateSource {
  std::string label;
  std::string url;
};

// In the order they are asked: the backend's manifest, the GitHub release record, the manifest
// attached to the latest GitHub release.
std::vector<UpdateSource> update_sources();

// "version", else (only when there is no such member) "tag_name", as text with every leading
// lower-case "v" removed; "no version in response" otherwise.
tl::expected<std::string, std::string> parse_version(const nlohmann::json& body);

// The display text of the innermost error of a cause chain (nested exceptions).
std::string describe(const std::exception& error);
std::string describe(const http::TransportError& error);

// Asks each source twice, 400 ms apart, and answers the first version found. Blocks: the
// dispatcher runs it as a task on the shared runtime.
tl::expected<std::string, std::string> cmd_fetch_latest_version();

}  // namespace shell
