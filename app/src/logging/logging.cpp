/*
 * Builds log fields that own copies of their name and value, with a flag that is true only for
 * text(). init() and write() have no effect, though enabled() answers true for every level.
 */
#include "logging/logging.h"

namespace logging {
Field text(std::string_view n, std::string_view v) { return {std::string(n), std::string(v), true}; }
Field display(std::string_view n, std::string_view v) { return {std::string(n), std::string(v), false}; }
Field display(std::string_view n, long long v) { return {std::string(n), std::to_string(v), false}; }
Field debug(std::string_view n, std::string_view v) { return {std::string(n), std::string(v), false}; }
void init(const std::filesystem::path&) {}
bool enabled(Level, std::string_view) { return true; }
void write(Level, std::string_view, std::string_view, std::initializer_list<Field>) {}
}  // namespace logging
