#include "core/timeutil.h"

#include <ctime>

#include <algorithm>
#include <cstdio>

namespace timeutil {
namespace {

using namespace std::chrono;

// Floor division, so instants before 1970 fall into the right second.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::optional<Date> local_date_of_second(std::int64_t secs) {
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return Date{tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
              static_cast<unsigned>(tm.tm_mday)};
}

bool before(const Date& a, const Date& b) {
  if (a.year != b.year) return a.year < b.year;
  if (a.month != b.month) return a.month < b.month;
  return a.day < b.day;
}

std::int64_t utc_midnight_seconds(const Date& d) {
  const sys_days midnight{year{d.year} / month{d.month} / day{d.day}};
  return midnight.time_since_epoch().count() * 86400LL;
}

// The first second whose local date is `d` or later. Local time differs from UTC by less than
// 26 hours, so the answer lies within two days of UTC midnight; the local date never decreases as
// time advances, so a binary search finds it.
std::optional<std::int64_t> local_day_start(const Date& d) {
  const std::int64_t mid = utc_midnight_seconds(d);
  std::int64_t lo = mid - 2 * 86400;  // local date before d
  std::int64_t hi = mid + 2 * 86400;  // local date d or later
  auto lo_date = local_date_of_second(lo);
  auto hi_date = local_date_of_second(hi);
  if (!lo_date || !hi_date || !before(*lo_date, d) || before(*hi_date, d)) return std::nullopt;
  while (hi - lo > 1) {
    const std::int64_t m = lo + (hi - lo) / 2;
    auto md = local_date_of_second(m);
    if (!md) return std::nullopt;
    (before(*md, d) ? lo : hi) = m;
  }
  return hi;
}

std::optional<Date> next_day(const Date& d) {
  const sys_days today{year{d.year} / month{d.month} / day{d.day}};
  const year_month_day n{today + days{1}};
  if (!n.ok()) return std::nullopt;
  return Date{static_cast<int>(n.year()), static_cast<unsigned>(n.month()),
              static_cast<unsigned>(n.day())};
}

// Days from 1970-01-01 to a proleptic Gregorian date, for any 32-bit year (H. Hinnant's
// days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The local UTC offset in seconds at an instant, if the C library can represent it.
std::optional<std::int64_t> utc_offset_at(std::int64_t secs) {
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm.tm_gmtoff;
}

}  // namespace

std::int64_t now_unix_ms() {
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

std::optional<Date> parse_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4);
  auto m = digits(5, 2);
  auto d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*m)},
                           day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return std::nullopt;
  return Date{*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d)};
}

bool is_valid_date(std::string_view ymd) {
  return parse_date(ymd).has_value();
}

std::string format_date(const Date& d) {
  char buf[32];
  if (d.year >= 0 && d.year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
  } else if (d.year < 0) {
    std::snprintf(buf, sizeof buf, "-%04d-%02u-%02u", -d.year, d.month, d.day);
  } else {
    std::snprintf(buf, sizeof buf, "+%d-%02u-%02u", d.year, d.month, d.day);
  }
  return buf;
}

std::string local_date(std::int64_t unix_ms) {
  tzset();  // follow changes of TZ made by the process
  auto d = local_date_of_second(floor_div(unix_ms, 1000));
  // Only dates that fit the four-digit form: the text must read back as a date.
  if (!d || d->year < 0 || d->year > 9999) return {};
  return format_date(*d);
}

std::optional<DayWindow> local_day_window(const Date& date) {
  const year_month_day ymd{year{date.year}, month{date.month}, day{date.day}};
  if (!ymd.ok()) return std::nullopt;
  auto next = next_day(date);
  if (!next) return std::nullopt;
  tzset();
  auto start = local_day_start(date);
  auto end = local_day_start(*next);
  if (!start || !end) return std::nullopt;
  return DayWindow{*start * 1000, *end * 1000};
}

std::optional<DayWindow> local_day_window(std::string_view ymd) {
  auto d = parse_date(ymd);
  if (!d) return std::nullopt;
  return local_day_window(*d);
}

std::vector<std::int64_t> local_instants(const Date& date, std::int64_t seconds_of_day) {
  tzset();
  // The wall time read as if it were UTC; an instant t shows it when t + offset(t) equals it.
  const std::int64_t wall =
      days_from_civil(date.year, date.month, date.day) * 86400 + seconds_of_day;
  // Every offset in use within a day of that time (no zone is further than 26 hours from UTC and
  // none keeps an offset for less than a quarter of an hour) is a candidate.
  constexpr std::int64_t kReach = 27 * 3600;
  constexpr std::int64_t kStep = 900;
  std::vector<std::int64_t> offsets;
  for (std::int64_t t = wall - kReach; t <= wall + kReach; t += kStep) {
    auto off = utc_offset_at(t);
    if (off && std::find(offsets.begin(), offsets.end(), *off) == offsets.end())
      offsets.push_back(*off);
  }
  std::vector<std::int64_t> instants;
  for (const std::int64_t off : offsets) {
    const std::int64_t t = wall - off;
    if (utc_offset_at(t) == off && std::find(instants.begin(), instants.end(), t) == instants.end())
      instants.push_back(t);
  }
  std::sort(instants.begin(), instants.end());
  return instants;
}

std::string utc_date_of(system_clock::time_point when) {
  const year_month_day ymd{floor<days>(when)};
  return format_date({static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day())});
}

}  // namespace timeutil
