/*
 * Builds the text of a log line in one string: UTC timestamp, level, target, message and fields,
 * ended by a newline. format_line calls the helpers in that order, and they append to the same
 * string. The target, the message and the field values pass through append_escaped, so that none
 * of them can break the line in two. The daily file's name is derived here as well, from the UTC
 * date of a time point.
 */
#include <chrono>
#include <cstdio>

#include "core/logging/pipeline.h"
#include "core/timeutil.h"

namespace logging {
namespace {

void append_unicode_escape(std::string& out, unsigned cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
  out += buf;
}

// Control characters never reach an output raw: a value from outside cannot start a new line
// or carry terminal escape sequences. Quotes and backslashes are escaped only inside quotes.
void append_escaped(std::string& out, std::string_view s, bool quoted) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += quoted ? "\\t" : "\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '"':
      case '\\':
        if (quoted) out.push_back('\\');
        out.push_back(static_cast<char>(c));
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_unicode_escape(out, c);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      append_unicode_escape(out, static_cast<unsigned char>(s[i + 1]));  // C1 control (U+0080..9F)
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// The names are padded to five characters, so the targets line up in a column.
std::string_view level_column(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day non-negative for a moment before 1970 as
  // well.
  const auto us = floor<microseconds>(when);
  const auto day = floor<days>(us);
  const year_month_day ymd{day};
  const hh_mm_ss hms{us - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<long long>(hms.subseconds().count()));
  out += buf;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message,
                        std::span<const Field> fields) {
  std::string line;
  // An estimate that saves reallocations; a longer line still grows the string.
  line.reserve(64 + target.size() + message.size() + fields.size() * 24);
  append_timestamp(line, when);
  line.push_back(' ');
  line += level_column(level);
  line.push_back(' ');
  append_escaped(line, target, false);
  line += ": ";
  append_escaped(line, message, false);
  // With an empty message the space after the colon already separates the first field.
  bool first = message.empty();
  for (const Field& f : fields) {
    if (!first) line.push_back(' ');
    first = false;
    line += f.name;
    line.push_back('=');
    if (f.quoted) {
      line.push_back('"');
      append_escaped(line, f.value, true);
      line.push_back('"');
    } else {
      append_escaped(line, f.value, false);
    }
  }
  line.push_back('\n');
  return line;
}

std::string daily_file_name(std::chrono::system_clock::time_point when) {
  return "dictora.log." + timeutil::utc_date_of(when);
}

}  // namespace logging
