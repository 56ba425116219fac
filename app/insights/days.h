// Local calendar days of the insights: the window of one day, the window of the last seven days
// and the words dictated on a day. Dates are local calendar dates in the process time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/timeutil.h"
#include "history/history.h"

namespace insights {

// Unix milliseconds from start_ms, included, to end_ms (excluded for a day, included for a week).
struct DayRange {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  friend bool operator==(const DayRange&, const DayRange&) = default;
};

// The day of a "YYYY-MM-DD" text, read leniently: the text is split at every "-" and the pieces
// that are decimal numbers (an optional "+", then digits, within 32 bits) must be exactly three,
// year, month and day, of a real calendar date. The window starts at that date's local midnight
// and ends at the start of the next local day (timeutil::local_day_window): 23 or 25 hours on a
// day the clocks change. None when the text gives no date or
// when local midnight of the date is not exactly one instant (a daylight-saving change at midnight
// skips it or repeats it).
std::optional<DayRange> day_range_ms(std::string_view date);

// The seven days ending today: from local midnight six days before `today` to 23:59:59.000 of
// `today`, both included. None when either bound is not exactly one instant.
std::optional<DayRange> week_range_ms(const timeutil::Date& today);

// Today's local date, and the same as "YYYY-MM-DD".
timeutil::Date today();
std::string today_text();

// Whether a history entry's time stamp lies in [start, end) or, for a week, [start, end].
bool in_day(const DayRange& range, std::uint64_t timestamp_unix_ms);
bool in_week(const DayRange& range, std::uint64_t timestamp_unix_ms);

// The sum of the stored word counts of the successful entries of the day; 0 when the date gives
// no window.
std::uint64_t words_on_date(const std::vector<history::Entry>& entries, std::string_view date);
std::uint64_t words_on_date(const history::History& history, std::string_view date);

}  // namespace insights
