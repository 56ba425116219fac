// File steps shared by the insights stores (private to insights): the lenient existence test,
// whole-text reads and keeping a damaged file aside before it would be replaced. Every
// read-change-write holds the file's lock (core/file_locks.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace insights::files {

// False when the existence test fails, whatever the reason.
bool exists(const std::filesystem::path& path);

// The whole file as UTF-8 text: none when it does not exist, else the text or the I/O error
// text (also for bytes that are not UTF-8).
tl::expected<std::optional<std::string>, std::string> read_text(const std::filesystem::path& path);

// Creates the file's directory with its missing parents; the I/O error text on failure.
tl::expected<void, std::string> make_parent(const std::filesystem::path& path);

// Replaces the file atomically with `text`; the I/O error text on failure.
tl::expected<void, std::string> write(const std::filesystem::path& path, std::string_view text);

}  // namespace insights::files
