/*
 * Moves an unreadable file out of the way under a time-stamped name, trying numbered names on a
 * clash, then logs the outcome and hands the same result to the caller.
 */
#include "core/keep_aside.h"

#include <cerrno>
#include <string>

#include "core/logging.h"
#include "core/timeutil.h"

namespace fileio {

tl::expected<std::filesystem::path, Error> keep_aside(const std::filesystem::path& path,
                                                      std::string_view problem,
                                                      std::string_view target) {
  // Two in the same millisecond (a file damaged again at once) get a count after the suffix.
  const std::string suffix = bad_suffix(timeutil::now_unix_ms());
  auto moved = move_aside(path, suffix);
  // Only EEXIST is worth another name; a different error ends the loop at once. "-1" is tried
  // first and "-9" last, so there are at most ten attempts.
  for (int n = 1; !moved && moved.error().code == EEXIST && n < 10; ++n) {
    moved = move_aside(path, suffix + "-" + std::to_string(n));
  }
  if (!moved) {
    logging::error(target, "could not move the unreadable file aside; not writing it",
                   {logging::text("error", moved.error().message),
                    logging::text("problem", problem), logging::text("path", path.string())});
    return moved;
  }
  logging::warn(target, "unreadable file kept aside; starting a new one",
                {logging::text("error", problem), logging::text("path", moved->string())});
  return moved;
}

}  // namespace fileio
