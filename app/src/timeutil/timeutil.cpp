/*
 * Answers with constants and reads neither clock nor time zone: zero for the present time, false
 * or an empty optional for checks, parsing and windows, and empty text for dates.
 */
#include "timeutil/timeutil.h"

namespace timeutil {
std::int64_t now_unix_ms() { return 0; }
std::optional<Date> parse_date(std::string_view) { return std::nullopt; }
bool is_valid_date(std::string_view) { return false; }
std::string format_date(const Date&) { return {}; }
std::string local_date(std::int64_t) { return {}; }
std::optional<DayWindow> local_day_window(std::string_view) { return std::nullopt; }
std::optional<DayWindow> local_day_window(const Date&) { return std::nullopt; }
std::string utc_date_of(std::chrono::system_clock::time_point) { return {}; }
}  // namespace timeutil
