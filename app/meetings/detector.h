// The meeting-window detector: watches the titles of other applications' windows for video
// calls, suggests a recording when one comes on screen and stops a recording whose meeting
// window is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "meetings/triggers.h"
#include "native/session.h"

namespace meetings::detector {

// Whether a window title names a video call (Zoom, Meet, Teams, Webex), case-insensitively.
bool is_meeting_title(std::string_view title);

// The window titles in a joined list ("\n" between two): invalid UTF-8 becomes U+FFFD, empty
// pieces are kept. No list gives no titles.
std::vector<std::string> split_titles(const std::optional<std::string>& joined);

// The first title that names a video call.
std::optional<std::string> first_meeting_title(const std::vector<std::string>& titles);

// The detector's memory from one scan to the next.
class Loop {
 public:
  static constexpr std::uint32_t kStopAfterMissedScans = 6;

  enum class Action { None, Suggest, AutoStop };

  // One scan: whether a meeting records, the meeting window found (if any), and the setting
  // auto_record_meetings, asked only when a "meet" title could be suggested (true when the
  // settings cannot be read).
  Action step(bool recording, const std::optional<std::string>& found,
              const std::function<bool()>& auto_record);

  bool suggested() const { return suggested_; }
  bool window_seen() const { return window_seen_; }
  std::uint32_t missed_scans() const { return missed_scans_; }

 private:
  bool suggested_ = false;    // suggested, and no scan without a meeting window since
  bool window_seen_ = false;  // a meeting window was seen during the running recording
  std::uint32_t missed_scans_ = 0;
};

// The time between two scans: kScanPeriod (test builds: DICTORA_TEST_DETECTOR_PERIOD_MS,
// meetings/test_hooks.cpp).
inline constexpr std::chrono::milliseconds kScanPeriod = std::chrono::seconds(8);
std::chrono::milliseconds scan_period();

// What asks for scans besides the period: a test build's pacer lets a test count scans exactly
// instead of guessing them from time (meetings/test_hooks.cpp). A release has none.
class ScanPace {
 public:
  virtual ~ScanPace() = default;
  // Waits until a scan is asked for; false once nothing asks any more, or once stop is requested.
  virtual bool wait(std::stop_token stop) = 0;
  // The action of the scan that was asked for.
  virtual void report(Loop::Action action) = 0;
};

// Made once per detector thread; null when nothing paces the scans.
std::unique_ptr<ScanPace> scan_pace();

// Starts the detector on a thread of its own and returns at once; never reports to its caller.
// It reads the windows that `titles` names (the session's choice), on connections that live as
// long as the thread. The caller owns the thread: dropping it (or a stop request) ends the
// detector within a scan.
[[nodiscard]] std::jthread spawn(meetings::Triggers triggers, native::session::TitleSource titles);

}  // namespace meetings::detector
