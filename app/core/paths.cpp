/*
 * Builds each path from an environment variable, or a folder under HOME when that variable does
 * not count, and appends the identifier. The environment is read again at every call, so changing
 * HOME between calls changes the answers. No path is checked on disk, and a returned folder may
 * not exist yet.
 */
#include "core/paths.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace paths {
namespace {

// An XDG variable counts only when set to an absolute path (relative values are invalid and
// ignored by the base-directory rules).
std::filesystem::path xdg_or_home(const char* var, const char* home_relative) {
  if (const char* v = std::getenv(var); v != nullptr && v[0] == '/') {
    return std::filesystem::path(v);
  }
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like an unset one; joined as it is, it would give a path that depends
  // on no visible base.
  std::filesystem::path base = (home != nullptr && home[0] != '\0') ? std::filesystem::path(home)
                                                                    : std::filesystem::path(".");
  return base / home_relative;
}

}  // namespace

std::filesystem::path data_dir() {
  return xdg_or_home("XDG_DATA_HOME", ".local/share") / std::string(kIdentifier);
}

std::filesystem::path config_dir() {
  return data_dir();
}

std::filesystem::path log_dir() {
  return xdg_or_home("XDG_STATE_HOME", ".local/state") / std::string(kIdentifier) / "logs";
}

std::filesystem::path cache_dir() {
  return xdg_or_home("XDG_CACHE_HOME", ".cache") / std::string(kIdentifier);
}

std::vector<std::filesystem::path> unsaved_dirs() {
  std::vector<std::filesystem::path> dirs{xdg_or_home("XDG_STATE_HOME", ".local/state") /
                                          std::string(kIdentifier) / "unsaved"};
  // This variable has no fallback: unset or relative, it adds no entry, so the list holds one or
  // two paths and is never empty.
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v != nullptr && v[0] == '/') {
    dirs.push_back(std::filesystem::path(v) / std::string(kIdentifier) / "unsaved");
  }
  return dirs;
}

std::string unsaved_key(const std::filesystem::path& of) {
  std::uint64_t hash = 14695981039346656037ull;
  // The bytes must be unsigned, since a negative char would sign-extend and flip the upper bits of
  // the hash. The path is hashed as spelled, so "a/b" and "a/./b" give different keys.
  for (const unsigned char c : of.string()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

std::filesystem::path autostart_file() {
  return xdg_or_home("XDG_CONFIG_HOME", ".config") / "autostart" /
         (std::string(kIdentifier) + ".desktop");
}

}  // namespace paths
