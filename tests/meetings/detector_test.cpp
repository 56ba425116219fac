// The meeting-window detector's pure parts: which titles name a video call, how the joined title
// list is split, and the scan-to-scan table of suggestions and automatic stops.
#include <gtest/gtest.h>

#include "meetings/detector.h"

namespace {

using meetings::detector::Loop;
using Action = Loop::Action;

TEST(MeetingTitle, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"Zoom Meeting", true},
      {"Zoom Webinar", true},
      {"Webex Meeting", true},
      {"Call with Ann | Microsoft Teams", true},
      {"Weekly Meeting | Microsoft Teams", true},
      {"Meet - abc-defg-hij", true},
      {"MEET - abc-defg-hij", true},
      {"Weekly sync | Meet - abc-defg-hij", true},
      {"Team sync - Google Meet", true},
      {"ZOOM MEETING", true},
      {"Microsoft Teams", false},
      {"Chat | Microsoft Teams", false},
      {"Meeting notes - Google Docs", false},
      {"meetup", false},
      {" Meet - abc", false},  // only at the very start
      {"", false},
      // Full Unicode lower-casing: the Kelvin sign and dotted capital I do not fold into ASCII
      // words, while accented capitals keep matching around them.
      {"ZOOM MEETİNG", false},
      {"Réunion — ZOOM MEETING", true},
  };
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(meetings::detector::is_meeting_title(title), expected) << title;
  }
}

TEST(MeetingTitle, SplitAndFirst) {
  EXPECT_TRUE(meetings::detector::split_titles(std::nullopt).empty());
  EXPECT_EQ(meetings::detector::split_titles(std::string("a\n\nb")),
            (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(meetings::detector::split_titles(std::string("Zoom\xff Meeting\nx")),
            (std::vector<std::string>{"Zoom\xEF\xBF\xBD Meeting", "x"}));
  const std::vector<std::string> titles{"Editor", "Zoom Webinar", "Zoom Meeting"};
  EXPECT_EQ(meetings::detector::first_meeting_title(titles), "Zoom Webinar");
  EXPECT_EQ(meetings::detector::first_meeting_title({"Editor"}), std::nullopt);
}

// One scan of a table row: recording, the found title (empty: none), the setting, and what the
// detector does.
struct Scan {
  bool recording;
  const char* found;
  bool auto_record;
  Action action;
};

void run(const std::vector<Scan>& scans) {
  Loop loop;
  int n = 0;
  for (const auto& s : scans) {
    ++n;
    const auto found = *s.found ? std::optional<std::string>(s.found) : std::nullopt;
    EXPECT_EQ(loop.step(s.recording, found, [&] { return s.auto_record; }), s.action)
        << "scan " << n;
  }
}

constexpr bool kOn = true, kOff = false;

TEST(DetectorLoop, SuggestsOnceUntilTheWindowIsGone) {
  run({{false, "Zoom Webinar", kOn, Action::Suggest},
       {false, "Zoom Webinar", kOn, Action::None},
       {false, "Call with Ann | Microsoft Teams", kOn, Action::None},  // still suggested
       {false, "", kOn, Action::None},                                 // gone: forgotten
       {false, "Zoom Webinar", kOn, Action::Suggest}});
}

TEST(DetectorLoop, MeetTitlesWaitForTheExtensionWhileAutoRecordIsOn) {
  run({{false, "Zoom Meeting", kOn, Action::None},
       {false, "Team sync - Google Meet", kOn, Action::None},
       {false, "Zoom Meeting", kOff, Action::Suggest},
       {false, "Zoom Meeting", kOff, Action::None}});
}

TEST(DetectorLoop, TheSettingIsReadOnlyForMeetTitles) {
  Loop loop;
  bool asked = false;
  auto ask = [&] {
    asked = true;
    return true;
  };
  EXPECT_EQ(loop.step(false, std::string("Zoom Webinar"), ask), Action::Suggest);
  EXPECT_FALSE(asked);
  EXPECT_EQ(loop.step(true, std::nullopt, ask), Action::None);
  EXPECT_FALSE(asked);
}

TEST(DetectorLoop, AutoStopOnTheSixthMissedScan) {
  std::vector<Scan> scans{{true, "Zoom Webinar", kOn, Action::None}};
  for (int i = 0; i < 5; ++i) scans.push_back({true, "", kOn, Action::None});
  scans.push_back({true, "Zoom Webinar", kOn, Action::None});  // back: the count starts again
  for (int i = 0; i < 5; ++i) scans.push_back({true, "", kOn, Action::None});
  scans.push_back({true, "", kOn, Action::AutoStop});
  for (int i = 0; i < 10; ++i) scans.push_back({true, "", kOn, Action::None});  // stopped once
  run(scans);
}

TEST(DetectorLoop, ARecordingWithoutAMeetingWindowIsNeverStopped) {
  std::vector<Scan> scans;
  for (int i = 0; i < 50; ++i) scans.push_back({true, "", kOn, Action::None});
  run(scans);
}

TEST(DetectorLoop, ARecordingInBetweenKeepsTheSuggestion) {
  Loop loop;
  const auto ask = [] { return false; };
  EXPECT_EQ(loop.step(false, std::string("Zoom Webinar"), ask), Action::Suggest);
  EXPECT_EQ(loop.step(true, std::string("Zoom Webinar"), ask), Action::None);
  EXPECT_TRUE(loop.suggested());
  EXPECT_TRUE(loop.window_seen());
  EXPECT_EQ(loop.step(false, std::string("Zoom Webinar"), ask), Action::None);
  EXPECT_FALSE(loop.window_seen());
  EXPECT_EQ(loop.missed_scans(), 0u);
}

}  // namespace
