#include "insights/days.h"

#include <charconv>
#include <chrono>
#include <limits>

namespace insights {
namespace {

constexpr std::int64_t kLastSecondOfDay = 23 * 3600 + 59 * 60 + 59;

// One piece of a date text as a number: an optional "+", then one or more ASCII digits and
// nothing else, within the signed 32-bit range.
std::optional<std::int32_t> piece_number(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::optional<timeutil::Date> calendar_date(std::int32_t y, std::int32_t m, std::int32_t d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  const int last = (m == 2 && is_leap(y)) ? 29 : kDays[m - 1];
  if (d > last) return std::nullopt;
  return timeutil::Date{y, static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

// The single instant at which the local clock shows that wall time on that date, in ms.
std::optional<std::int64_t> single_instant_ms(const timeutil::Date& date, std::int64_t second) {
  const auto instants = timeutil::local_instants(date, second);
  if (instants.size() != 1) return std::nullopt;
  return instants.front() * 1000;
}

bool fits_i64(std::uint64_t ms) {
  return ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

std::optional<DayRange> day_range_ms(std::string_view date) {
  std::vector<std::int32_t> numbers;
  std::size_t from = 0;
  for (;;) {
    const std::size_t dash = date.find('-', from);
    const auto piece = date.substr(from, dash == std::string_view::npos ? dash : dash - from);
    if (auto n = piece_number(piece)) numbers.push_back(*n);
    if (dash == std::string_view::npos) break;
    from = dash + 1;
  }
  if (numbers.size() != 3) return std::nullopt;
  auto day = calendar_date(numbers[0], numbers[1], numbers[2]);
  if (!day) return std::nullopt;
  auto start = single_instant_ms(*day, 0);
  if (!start) return std::nullopt;
  // The day ends where the next one starts, as every local day of the application does: a day
  // on which the clocks change lasts 23 or 25 hours, so no dictation falls between two days or
  // into two of them.
  const auto window = timeutil::local_day_window(*day);
  if (!window) return std::nullopt;
  return DayRange{*start, window->end_ms};
}

std::optional<DayRange> week_range_ms(const timeutil::Date& today) {
  using namespace std::chrono;
  const year_month_day first{sys_days{year{today.year} / month{today.month} / day{today.day}} -
                             days{6}};
  if (!first.ok()) return std::nullopt;
  const timeutil::Date first_day{static_cast<int>(first.year()),
                                 static_cast<unsigned>(first.month()),
                                 static_cast<unsigned>(first.day())};
  auto start = single_instant_ms(first_day, 0);
  auto end = single_instant_ms(today, kLastSecondOfDay);
  if (!start || !end) return std::nullopt;
  return DayRange{*start, *end};
}

timeutil::Date today() {
  const auto text = today_text();
  return timeutil::parse_date(text).value_or(timeutil::Date{});
}

std::string today_text() {
  return timeutil::local_date(timeutil::now_unix_ms());
}

bool in_day(const DayRange& range, std::uint64_t ts) {
  if (!fits_i64(ts)) return false;
  const auto t = static_cast<std::int64_t>(ts);
  return range.start_ms <= t && t < range.end_ms;
}

bool in_week(const DayRange& range, std::uint64_t ts) {
  if (!fits_i64(ts)) return false;
  const auto t = static_cast<std::int64_t>(ts);
  return range.start_ms <= t && t <= range.end_ms;
}

std::uint64_t words_on_date(const std::vector<history::Entry>& entries, std::string_view date) {
  const auto range = day_range_ms(date);
  if (!range) return 0;
  std::uint64_t words = 0;
  for (const auto& e : entries) {
    if (e.is_success() && in_day(*range, e.timestamp_unix_ms)) words += e.word_count;
  }
  return words;
}

std::uint64_t words_on_date(const history::History& history, std::string_view date) {
  return words_on_date(history.list(), date);
}

}  // namespace insights
