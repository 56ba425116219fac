/*
 * Wraps the shared file functions for the insights stores, turning their failures into
 * user-readable texts and checking that what is read is UTF-8 before any parser sees it.
 */
#include "insights/files.h"

#include <unistd.h>

#include <cerrno>

#include "core/fileio.h"
#include "core/jsonio.h"

namespace insights::files {

bool exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error code overload reports failure without throwing, so an unanswerable test counts as
  // absent.
  return std::filesystem::exists(path, ec) && !ec;
}

tl::expected<std::optional<std::string>, std::string> read_text(const std::filesystem::path& path) {
  // Absence is a success holding no text; a file that disappears after this test is left to the
  // read below to report.
  if (!files::exists(path)) return std::optional<std::string>{};
  auto bytes = fileio::read_file(path);
  if (!bytes) return tl::make_unexpected(fileio::user_text(bytes.error()));
  if (!jsonio::is_valid_utf8(*bytes)) return tl::make_unexpected(std::string(jsonio::kNotUtf8));
  return std::optional<std::string>(std::move(*bytes));
}

tl::expected<void, std::string> make_parent(const std::filesystem::path& path) {
  // A bare file name has no directory to create, so it succeeds at once.
  if (!path.has_parent_path()) return {};
  if (auto made = fileio::create_private_dirs(path.parent_path()); !made) {
    return tl::make_unexpected(fileio::user_text(made.error()));
  }
  return {};
}

tl::expected<void, std::string> write(const std::filesystem::path& path, std::string_view text) {
  auto w = fileio::write_atomic(path, text);
  if (!w) return tl::make_unexpected(fileio::user_text(w.error()));
  return {};
}

}  // namespace insights::files
