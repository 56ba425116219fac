// Time helpers: the system clock in Unix milliseconds, local calendar dates in the process time
// zone (TZ, with its daylight-saving rules), and UTC dates for the log files.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace timeutil {

// The system clock in Unix milliseconds; a clock set before 1970 gives 0.
std::int64_t now_unix_ms();

// A calendar date (proleptic Gregorian).
struct Date {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const Date&, const Date&) = default;
};

// Strict "YYYY-MM-DD" (four-digit year, two-digit month and day, a real calendar day).
std::optional<Date> parse_date(std::string_view ymd);
bool is_valid_date(std::string_view ymd);
std::string format_date(const Date& date);  // "YYYY-MM-DD"

// The local calendar date of an instant as "YYYY-MM-DD"; "" when it cannot be represented in that
// form (years outside 0000..9999).
std::string local_date(std::int64_t unix_ms);

// The instants [start_ms, end_ms) of one local calendar day. A day may last 23 or 25 hours; a day
// whose local midnight does not exist starts at the first instant that does.
struct DayWindow {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  friend bool operator==(const DayWindow&, const DayWindow&) = default;
};
std::optional<DayWindow> local_day_window(std::string_view ymd);
std::optional<DayWindow> local_day_window(const Date& date);

// The instants (Unix seconds, ascending) at which the local clock shows `date` at the wall time
// `seconds_of_day` (0 for midnight): none when a daylight-saving jump skips that time, two when
// the clock goes back over it, one otherwise. The date need not fit chrono's year range.
std::vector<std::int64_t> local_instants(const Date& date, std::int64_t seconds_of_day);

// The UTC calendar date of an instant as "YYYY-MM-DD" (the log file name's date).
std::string utc_date_of(std::chrono::system_clock::time_point when);

}  // namespace timeutil
