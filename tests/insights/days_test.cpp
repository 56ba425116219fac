// Local days: the lenient date reading, the single-instant midnight rule, days of 23 and 25 hours,
// the week window and the words of a day, under real time-zone rules.
#include <gtest/gtest.h>

#include <chrono>

#include "insights/days.h"
#include "support/time_zone.h"

namespace {

using namespace std::chrono;
using support::ScopedTimeZone;

constexpr std::int64_t kHourMs = 3'600'000;
// Twenty-four hours exactly, so it is used just for days without a clock change: those in UTC and
// a January day in New York.
constexpr std::int64_t kDayMs = 86'400'000;

// Works on the UTC calendar whatever zone a test has set, so the expected values do not pass
// through the local-time rules under test. Midnight in São Paulo at -03:00, for example, is
// written as hour 3 of the same date.
std::int64_t utc_ms(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return duration_cast<milliseconds>(
             (sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s}).time_since_epoch())
      .count();
}

// `start` has no meaning when `valid` is false; the table then holds 0 and the test returns before
// reading it.
struct ParseCase {
  const char* text;
  bool valid;
  std::int64_t start;  // in UTC
};

class DayRangeParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DayRangeParse, ReadsThreeNumbers_WhenTheyFormARealDate) {
  // In UTC each midnight exists once and each day has 24 hours, so the outcome depends on the
  // reading of the text alone.
  ScopedTimeZone utc("UTC");
  const auto& c = GetParam();
  const auto r = insights::day_range_ms(c.text);
  ASSERT_EQ(r.has_value(), c.valid) << '"' << c.text << '"';
  if (!c.valid) return;
  EXPECT_EQ(r->start_ms, c.start) << c.text;
  EXPECT_EQ(r->end_ms, c.start + kDayMs) << c.text;
}

// The text is split at '-', and exactly three numbers must remain and form a real date. In
// "+-2026-03-05" the lone "+" is skipped and three are left; in "2026-++03-05" the month is lost
// and two are left; "2026-03-05-01" has four. The year 2000 is a leap year because 400 divides it,
// and 1900 is not.
INSTANTIATE_TEST_SUITE_P(
    Table, DayRangeParse,
    ::testing::Values(ParseCase{"2026-03-05", true, utc_ms(2026, 3, 5)},
                      ParseCase{"2026-3-5", true, utc_ms(2026, 3, 5)},
                      ParseCase{"+2026-+03-+05", true, utc_ms(2026, 3, 5)},
                      ParseCase{"0002026-003-005", true, utc_ms(2026, 3, 5)},
                      // Pieces that are no number are skipped.
                      ParseCase{"day-2026-03-05", true, utc_ms(2026, 3, 5)},
                      ParseCase{"2026--03-05", true, utc_ms(2026, 3, 5)},
                      ParseCase{"2026-03-05-", true, utc_ms(2026, 3, 5)},
                      ParseCase{"2026-03-x-05", true, utc_ms(2026, 3, 5)},
                      ParseCase{"2024-02-29", true, utc_ms(2024, 2, 29)},
                      ParseCase{"2000-02-29", true, utc_ms(2000, 2, 29)},
                      // A blank makes its piece no number: two remain.
                      ParseCase{"2026-03-05 ", false, 0}, ParseCase{" 2026-03-05", false, 0},
                      ParseCase{"2026-0 3-05", false, 0}, ParseCase{"2026-03-05-01", false, 0},
                      ParseCase{"2026-03", false, 0}, ParseCase{"", false, 0},
                      ParseCase{"+-2026-03-05", true, utc_ms(2026, 3, 5)},
                      ParseCase{"2026-++03-05", false, 0},
                      ParseCase{"2026-03-2147483648", false, 0}, ParseCase{"2026/03/05", false, 0},
                      ParseCase{"2026-02-30", false, 0}, ParseCase{"2023-02-29", false, 0},
                      ParseCase{"1900-02-29", false, 0}, ParseCase{"2026-00-10", false, 0},
                      ParseCase{"2026-13-10", false, 0}, ParseCase{"2026-04-31", false, 0},
                      ParseCase{"2026-04-00", false, 0}));

TEST(DayRange, MidnightThatDoesNotExist_GivesNoWindow) {
  // São Paulo, 2018-11-04: the clocks jumped from 00:00 to 01:00.
  ScopedTimeZone zone("America/Sao_Paulo");
  // No instant reads 00:00 on this date, and the window is refused rather than started at 01:00.
  EXPECT_FALSE(insights::day_range_ms("2018-11-04").has_value());
  const auto before = insights::day_range_ms("2018-11-03");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->start_ms, utc_ms(2018, 11, 3, 3));
  // The day before still has its window: it ends at 03:00 UTC, the moment of the jump, although
  // the next date has no midnight of its own.
  EXPECT_EQ(before->end_ms, utc_ms(2018, 11, 4, 3));
}

TEST(DayRange, MidnightThatComesTwice_GivesNoWindow) {
  // Havana, 2012-11-04: the clocks went back from 01:00 to 00:00.
  ScopedTimeZone zone("America/Havana");
  // 00:00 is reached at 04:00 UTC and again at 05:00 UTC. Neither is picked, so the date has no
  // window.
  EXPECT_FALSE(insights::day_range_ms("2012-11-04").has_value());
  const auto after = insights::day_range_ms("2012-11-05");
  ASSERT_TRUE(after.has_value());
  // One day later midnight comes once, at -05:00, and the window is back.
  EXPECT_EQ(after->start_ms, utc_ms(2012, 11, 5, 5));
}

TEST(DayRange, DaysOf23And25Hours_EndAtTheNextMidnight) {
  ScopedTimeZone zone("Europe/Vilnius");
  struct Case {
    const char* date;
    std::int64_t start;
    std::int64_t next_midnight;
    std::int64_t hours;
  };
  // In March the day starts at +02:00 and ends at +03:00, so 22:00 UTC to 21:00 UTC is 23 hours.
  // In October the offsets are the other way round and give 25. The July day is the plain case.
  // Adding a fixed 24 hours to the start would miss the first two ends by an hour.
  for (const Case c : {Case{"2026-03-29", utc_ms(2026, 3, 28, 22), utc_ms(2026, 3, 29, 21), 23},
                       Case{"2026-10-25", utc_ms(2026, 10, 24, 21), utc_ms(2026, 10, 25, 22), 25},
                       Case{"2026-07-01", utc_ms(2026, 6, 30, 21), utc_ms(2026, 7, 1, 21), 24}}) {
    const auto r = insights::day_range_ms(c.date);
    ASSERT_TRUE(r.has_value()) << c.date;
    EXPECT_EQ(r->start_ms, c.start) << c.date;
    EXPECT_EQ(r->end_ms, c.next_midnight) << c.date;
    EXPECT_EQ(r->end_ms - r->start_ms, c.hours * kHourMs) << c.date;
    // The next day starts where this one ends: no instant belongs to two days or to none.
    const auto next = insights::day_range_ms(timeutil::local_date(r->end_ms));
    ASSERT_TRUE(next.has_value()) << c.date;
    EXPECT_EQ(next->start_ms, r->end_ms) << c.date;
  }
}

TEST(WeekRange, FromMidnightSixDaysBack_To235959Today) {
  ScopedTimeZone zone("Europe/Vilnius");
  // Six days before 31 March is 25 March, so the clock change of 29 March lies inside the window
  // and its two bounds have different offsets.
  const auto w = insights::week_range_ms(timeutil::Date{2026, 3, 31});
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->start_ms, utc_ms(2026, 3, 24, 22));        // 2026-03-25 00:00 +02:00
  EXPECT_EQ(w->end_ms, utc_ms(2026, 3, 31, 20, 59, 59));  // 23:59:59 +03:00
  EXPECT_TRUE(insights::in_week(*w, static_cast<std::uint64_t>(w->start_ms)));
  // Unlike the end of a day, the end of the week belongs to the window. It is the instant
  // 23:59:59.000, so half a second later is already outside.
  EXPECT_TRUE(insights::in_week(*w, static_cast<std::uint64_t>(w->end_ms)));
  EXPECT_FALSE(insights::in_week(*w, static_cast<std::uint64_t>(w->end_ms + 500)));
  EXPECT_FALSE(insights::in_week(*w, static_cast<std::uint64_t>(w->start_ms - 1)));
}

TEST(WeekRange, ABoundThatIsNotOneInstant_GivesNoWindow) {
  ScopedTimeZone zone("America/Sao_Paulo");
  // Six days before 2018-11-10 is 2018-11-04, whose midnight does not exist.
  EXPECT_FALSE(insights::week_range_ms(timeutil::Date{2018, 11, 10}).has_value());
  // Here the window starts on 2018-11-05, whose midnight exists, so the missing one on the day
  // before does not matter.
  EXPECT_TRUE(insights::week_range_ms(timeutil::Date{2018, 11, 11}).has_value());
}

// The text is the same for all entries, as these tests depend on the time, the stored word count
// and the error.
history::Entry entry(std::uint64_t ts, std::uint64_t words, bool ok = true) {
  history::Entry e;
  e.timestamp_unix_ms = ts;
  e.word_count = words;
  e.text = "text";
  if (!ok) e.error = "failed";
  return e;
}

TEST(WordsOnDate, SumsSuccessfulEntriesOfTheDay_StartIncludedEndExcluded) {
  ScopedTimeZone zone("America/New_York");
  const auto day = insights::day_range_ms("2026-01-10");
  ASSERT_TRUE(day.has_value());
  const auto s = static_cast<std::uint64_t>(day->start_ms);
  // 10 + 20 + 5 = 35: the entries at the start, five seconds later and in the last millisecond.
  // The failed one, the one just before midnight and the one exactly at the next midnight stay
  // out. Their large counts, 400, 1000 and 2000, make it plain from a wrong sum which of them got
  // in.
  const std::vector<history::Entry> entries = {
      entry(s, 10),       entry(s + 5000, 20),     entry(s + 6000, 400, false),
      entry(s - 1, 1000), entry(s + kDayMs, 2000), entry(s + kDayMs - 1, 5)};
  EXPECT_EQ(insights::words_on_date(entries, "2026-01-10"), 35u);
  // The date goes through the same lenient reading as above, so the short form gives the same sum.
  EXPECT_EQ(insights::words_on_date(entries, "2026-1-10"), 35u);
  // A date without a window gives 0, the same result as a day without entries; the caller cannot
  // tell them apart.
  EXPECT_EQ(insights::words_on_date(entries, "2026-02-30"), 0u);
  EXPECT_EQ(insights::words_on_date({}, "2026-01-10"), 0u);
}

}  // namespace
