// The day material from history entries and listed meetings.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wiki/material.h"

namespace {

// A failed entry keeps its text and differs from a good one by having `error` set, so day_material
// has to look at that field to leave it out.
history::Entry entry(std::uint64_t at, std::string text, bool failed = false) {
  history::Entry e;
  e.timestamp_unix_ms = at;
  e.text = std::move(text);
  if (failed) e.error = "no network";
  return e;
}

wiki::MeetingRow listed(std::string id, std::int64_t started_at_ms) {
  return {std::move(id), static_cast<std::uint64_t>(started_at_ms)};
}

wiki::MeetingNotes notes_of(std::string title, std::string tldr, std::string summary,
                            std::vector<std::string> actions) {
  return {std::move(title), std::move(tldr), std::move(summary), std::move(actions)};
}

TEST(WikiMaterial, DictationsThenMeetings_NewestFirst_WindowStartIncludedEndExcluded) {
  // The window is half open: an entry at start_ms belongs to the day, one at end_ms to the next.
  const wiki::DayWindow day{1'000'000, 1'000'000 + 86'400'000};
  const std::vector<history::Entry> entries = {
      entry(day.end_ms, "next day"),
      entry(day.start_ms + 36'000'000, "Call the bank about the loan."),
      entry(day.start_ms + 30'000'000, "failed words", true),
      entry(day.start_ms + 20'000'000, "two\nlines"),
      entry(day.start_ms + 10'000'000, ""),
      entry(day.start_ms, "Sketch the garden plan."),
      entry(day.start_ms - 1, "day before"),
  };
  // The start time alone decides, so "late" counts although it runs past midnight. "no-notes" and
  // "unloadable" have no notes in the map below; they are asked for and then left out.
  const std::vector<wiki::MeetingRow> meetings = {
      listed("after", day.end_ms),
      listed("late", day.end_ms - 600'000),  // 23:50, ends after midnight
      listed("no-notes", day.start_ms + 50'000'000),
      listed("unloadable", day.start_ms + 45'000'000),
      listed("budget", day.start_ms + 40'000'000),
  };
  std::map<std::string, wiki::MeetingNotes> notes = {
      {"after", notes_of("After", "t", "s", {})},
      {"late", notes_of("Late call", "Short.", "", {})},
      {"budget", notes_of("Budget review", "We cut travel.", "Agreed to cut travel by a third.",
                          {"Send the new numbers", "Book the room"})},
  };
  std::vector<std::string> loaded;
  // Records each id before the lookup, so ids without notes show up in `loaded` too.
  const auto load = [&](const std::string& id) -> std::optional<wiki::MeetingNotes> {
    loaded.push_back(id);
    const auto it = notes.find(id);
    if (it == notes.end()) return std::nullopt;
    return it->second;
  };
  // Each dictation is followed by a blank line, even the empty one, which explains the four line
  // feeds before "Sketch". A meeting keeps a line for an empty summary: "Short." is followed by
  // that empty line and the blank line that ends the block.
  EXPECT_EQ(wiki::day_material(day, entries, meetings, load),
            "Call the bank about the loan.\n\ntwo\nlines\n\n\n\nSketch the garden plan.\n\n"
            "MEETING: Late call\nShort.\n\n\n"
            "MEETING: Budget review\nWe cut travel.\nAgreed to cut travel by a third.\n"
            "- action: Send the new numbers\n- action: Book the room\n\n");
  // Only the day's meetings are loaded.
  EXPECT_EQ(loaded, (std::vector<std::string>{"late", "no-notes", "unloadable", "budget"}));
  EXPECT_EQ(wiki::day_material(day, {}, {}, load), "");
}

}  // namespace
