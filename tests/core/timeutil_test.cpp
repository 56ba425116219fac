/*
 * Checks the conversions between instants in Unix milliseconds and calendar dates, above all on
 * days when clocks change. InZone switches the time zone of the whole process for one test,
 * timeutil works in that zone, and the results are compared with instants that utc_ms computes
 * without it. The day window and local_date are also checked against each other, since each must
 * agree on where a day begins and ends. The zone has to be set before the first call and stay in
 * place until the last.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "core/timeutil.h"

namespace {

using namespace std::chrono;

// Builds the expected instants from calendar arithmetic alone, so neither TZ nor the code under
// test can affect them.
std::int64_t utc_ms(int y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
  return duration_cast<milliseconds>(
             (sys_days{year{y} / mo / d} + hours{h} + minutes{mi}).time_since_epoch())
      .count();
}

constexpr std::int64_t kHour = 3600 * 1000;

class InZone {
 public:
  // The old value is copied before setenv can invalidate it. tzset makes the C library take up the
  // new zone, since not all of its time functions look at TZ again by themselves.
  explicit InZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    had_ = std::getenv("TZ") != nullptr;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // The second tzset matters as much as the first: without it the C library could keep this test's
  // zone for the tests that follow.
  ~InZone() {
    if (had_)
      ::setenv("TZ", saved_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string saved_;
  // Tells an unset TZ from an empty one, which saved_ alone cannot do. The two may mean different
  // zones.
  bool had_ = false;
};

// start is the UTC instant of the day's first local moment. hours is the time that really passes,
// 23 or 25 on days when the clocks change.
struct WindowCase {
  const char* zone;
  const char* date;
  std::int64_t start;
  std::int64_t hours;
};

class DayWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(DayWindow, StartsAtFirstLocalInstant_AndLastsTheDaysRealLength) {
  const auto& c = GetParam();
  InZone zone(c.zone);
  auto w = timeutil::local_day_window(c.date);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->start_ms, c.start) << c.zone << " " << c.date;
  // New York on 2026-03-08 starts at 05:00 UTC, 5 hours behind, and ends at 04:00 UTC the next
  // day, 4 hours behind: 23 hours. Adding a fixed 24 would run into the next date.
  EXPECT_EQ(w->end_ms - w->start_ms, c.hours * kHour) << c.zone << " " << c.date;
  // The window and the local date agree at both edges.
  EXPECT_EQ(timeutil::local_date(w->start_ms), c.date);
  // The end is exclusive: the last millisecond before it still has this date, and the end itself
  // has the next.
  EXPECT_EQ(timeutil::local_date(w->end_ms - 1), c.date);
  EXPECT_NE(timeutil::local_date(w->start_ms - 1), c.date);
  EXPECT_NE(timeutil::local_date(w->end_ms), c.date);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, DayWindow,
    ::testing::Values(WindowCase{"UTC", "2026-12-15", utc_ms(2026, 12, 15), 24},
                      WindowCase{"America/New_York", "2026-01-10", utc_ms(2026, 1, 10, 5), 24},
                      WindowCase{"America/New_York", "2026-03-08", utc_ms(2026, 3, 8, 5), 23},
                      WindowCase{"America/New_York", "2026-11-01", utc_ms(2026, 11, 1, 4), 25},
                      WindowCase{"Europe/Berlin", "2026-03-29", utc_ms(2026, 3, 28, 23), 23},
                      WindowCase{"Europe/Berlin", "2026-10-25", utc_ms(2026, 10, 24, 22), 25},
                      WindowCase{"Europe/Berlin", "2026-07-01", utc_ms(2026, 6, 30, 22), 24},
                      // Midnight does not exist: clocks jump from 00:00 to 01:00.
                      WindowCase{"America/Sao_Paulo", "2018-11-04", utc_ms(2018, 11, 4, 3), 23},
                      WindowCase{"America/Sao_Paulo", "2018-11-03", utc_ms(2018, 11, 3, 3), 24},
                      // Clocks go back from 00:00 to 23:00: the last hour of the day repeats.
                      WindowCase{"America/Sao_Paulo", "2019-02-16", utc_ms(2019, 2, 16, 2), 25},
                      WindowCase{"Asia/Beirut", "2019-03-31", utc_ms(2019, 3, 30, 22), 23},
                      WindowCase{"Asia/Beirut", "2019-10-26", utc_ms(2019, 10, 25, 21), 25}));

// Not only malformed text fails but also a well-formed day that does not exist, such as 29
// February in 2026.
TEST(DayWindow, RejectsInvalidDates) {
  for (const char* bad : {"2026-02-29", "2026-13-01", "2026-1-01", "", "tomorrow"}) {
    EXPECT_FALSE(timeutil::local_day_window(bad).has_value()) << bad;
  }
}

struct DateCase {
  const char* zone;
  std::int64_t ms;
  const char* date;
};

class LocalDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(LocalDate, FollowsZoneRulesAtThatInstant) {
  InZone zone(GetParam().zone);
  // The offset must be the one in force at the instant: New York's date changes at 04:00 UTC in
  // July and at 05:00 in January. The row with -1 needs rounding down, as cutting towards zero
  // would land on 1970-01-01.
  EXPECT_EQ(timeutil::local_date(GetParam().ms), GetParam().date)
      << GetParam().zone << " " << GetParam().ms;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalDate,
    ::testing::Values(DateCase{"UTC", 0, "1970-01-01"},
                      DateCase{"America/New_York", 0, "1969-12-31"},
                      DateCase{"Europe/Berlin", 0, "1970-01-01"}, DateCase{"UTC", -1, "1969-12-31"},
                      DateCase{"America/New_York", utc_ms(2026, 7, 1, 3, 59), "2026-06-30"},
                      DateCase{"America/New_York", utc_ms(2026, 7, 1, 4, 0), "2026-07-01"},
                      DateCase{"America/New_York", utc_ms(2026, 1, 1, 4, 59), "2025-12-31"},
                      DateCase{"America/New_York", utc_ms(2026, 1, 1, 5, 0), "2026-01-01"},
                      DateCase{"America/Sao_Paulo", utc_ms(2018, 11, 4, 2, 59), "2018-11-03"},
                      DateCase{"America/Sao_Paulo", utc_ms(2018, 11, 4, 3, 0), "2018-11-04"},
                      // The repeated hour 23:00-24:00 belongs to the day before.
                      DateCase{"America/Sao_Paulo", utc_ms(2019, 2, 17, 2, 30), "2019-02-16"}));

// Dates have four-digit years, so the last day of 9999 still works and the next one gives an empty
// string, as do the extremes of the integer range.
TEST(LocalDate, EmptyWhenNotRepresentable) {
  InZone zone("UTC");
  EXPECT_EQ(timeutil::local_date(std::numeric_limits<std::int64_t>::max()), "");
  EXPECT_EQ(timeutil::local_date(std::numeric_limits<std::int64_t>::min()), "");
  EXPECT_EQ(timeutil::local_date(utc_ms(9999, 12, 31, 23, 59)), "9999-12-31");
  EXPECT_EQ(timeutil::local_date(utc_ms(10000, 1, 1)), "");
}

TEST(ParseDate, AcceptsOnlyRealCalendarDaysInStrictForm) {
  EXPECT_EQ(timeutil::parse_date("2024-02-29"), (timeutil::Date{2024, 2, 29}));
  EXPECT_EQ(timeutil::format_date({2024, 2, 9}), "2024-02-09");
  // Years are padded to four digits too, which keeps the text at ten characters.
  EXPECT_EQ(timeutil::format_date({987, 1, 1}), "0987-01-01");
  // "+202-01-01" has the right length and dashes in the right places, so only a check for digits
  // turns it down.
  for (const char* bad :
       {"2023-02-29", "2024-00-10", "2024-01-32", "2024-1-01", "2024/01/01", "24-01-01",
        "2024-01-01 ", " 2024-01-01", "2024-01-0a", "", "+202-01-01"}) {
    EXPECT_FALSE(timeutil::is_valid_date(bad)) << bad;
  }
  // A century year is a leap year only if 400 divides it, which holds for 2000 and not for 1900.
  EXPECT_TRUE(timeutil::is_valid_date("2000-02-29"));
  EXPECT_FALSE(timeutil::is_valid_date("1900-02-29"));
}

TEST(UtcDate, IgnoresLocalZone) {
  InZone zone("Pacific/Kiritimati");  // UTC+14
  // At this instant it is already 13:59:59 on the 16th in the zone set above, so a function that
  // used local time would fail the first check.
  const auto t = sys_days{year{2026} / 12 / 15} + hours{23} + minutes{59} + seconds{59};
  EXPECT_EQ(timeutil::utc_date_of(t), "2026-12-15");
  EXPECT_EQ(timeutil::utc_date_of(t + seconds{1}), "2026-12-16");
}

TEST(Now, IsUnixMilliseconds) {
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto now = timeutil::now_unix_ms();
  EXPECT_GE(now, before);
  // A clock that counted seconds would give a number about a thousand times smaller and fail here.
  EXPECT_GT(now, utc_ms(2020, 1, 1));
}

}  // namespace
