// What the meeting-window detector and the browser-extension bridge reach of the rest of the
// application: the settings, the meetings folder, the meeting slots and the recorder, the
// main window and the pages' events. The shell builds it once at start-up.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "meetings/captions.h"
#include "native/framework.h"
#include "settings/store.h"

namespace meetings {

struct Triggers {
  std::shared_ptr<settings::Store> settings;
  // The current account's meetings folder, computed at every call.
  std::function<std::filesystem::path()> meetings_dir;
  // A meeting records and nobody has asked it to stop.
  std::function<bool()> meeting_active;
  // Starts a recording in the settings' meeting language; the error text when refused.
  std::function<tl::expected<void, std::string>()> start_meeting;
  // Takes the running recording's stop flag out of its slot and sets it; false when none was.
  std::function<bool()> stop_meeting;
  // Adds the extension's captions to the running recording, in order, up to the store's bound.
  std::function<extension_link::CaptionIntake(std::vector<extension_link::CaptionEvent>)>
      add_captions;
  // Puts a window title into the meeting suggestion slot, replacing an earlier one.
  std::function<void(std::string title)> suggest;
  // Brings up the main window (its failure is ignored).
  std::function<void()> open_main_window;
  // Sends one event to every page (its failure is ignored).
  std::function<void(std::string name, native::Json payload)> emit;
  // The extension bridge's port: what the user is told while another program holds it, none
  // once the bridge serves. Called only when that changes.
  std::function<void(std::optional<std::string> problem)> bridge_port;
};

inline constexpr std::string_view kMeetingEndedStatus =
    "meeting ended — finishing up and writing notes";

}  // namespace meetings
