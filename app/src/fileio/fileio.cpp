/*
 * Answers file reads, atomic writes and move-asides with an `Error` value instead of an exception,
 * and formats error codes and backup suffixes as text.
 */
#include "fileio/fileio.h"

namespace fileio {
bool Error::not_found() const { return false; }
std::string error_text(int code) { return std::to_string(code); }
tl::expected<std::string, Error> read_file(const std::filesystem::path&) {
  return tl::make_unexpected(Error{38, "not implemented"});
}
tl::expected<void, Error> write_atomic(const std::filesystem::path&, std::string_view, unsigned) {
  return tl::make_unexpected(Error{38, "not implemented"});
}
tl::expected<std::filesystem::path, Error> move_aside(const std::filesystem::path&,
                                                      std::string_view) {
  return tl::make_unexpected(Error{38, "not implemented"});
}
// 1700000000000 gives ".bad-1700000000000", so suffixes made in different milliseconds differ.
std::string bad_suffix(std::int64_t unix_ms) { return ".bad-" + std::to_string(unix_ms); }
}  // namespace fileio
