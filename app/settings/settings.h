// The user's preferences: the 17-key record of settings.json, its file form and its rules. The
// process reads and writes the file through its one settings::Store (settings/store.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/jsonio.h"

namespace settings {

std::string default_language();  // "en"
std::string default_theme();     // "system"
std::string default_auto();      // "auto"

// The default chords of this platform and the old ones the one-time migration replaces.
inline constexpr std::string_view kDefaultPushToTalk = "Ctrl+Win";
inline constexpr std::string_view kDefaultToggle = "Ctrl+Win+Space";
inline constexpr std::string_view kOldPushToTalk = "Alt+KeyS";
inline constexpr std::string_view kOldToggle = "Alt+KeyD";

// Fields in file order.
struct Settings {
  std::optional<std::string> microphone_id;
  std::string hotkey_push_to_talk{kDefaultPushToTalk};
  std::string hotkey_toggle{kDefaultToggle};
  std::string vocabulary;
  bool beep_on_start = true;
  bool beep_on_stop = true;
  bool type_into_focused_app = true;
  bool save_to_history = true;
  bool ai_cleanup = true;
  std::string language = default_language();
  bool auto_record_meetings = true;
  std::string theme = default_theme();
  std::string meeting_language = default_auto();
  bool onboarding_done = false;
  bool dev_panel = false;
  bool hands_free_double_tap = true;
  bool hotkeys_migrated = false;

  static Settings defaults() { return Settings{}; }
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The record as a JSON object with the 17 keys in file order.
jsonio::Ordered to_json(const Settings& s);
// The exact bytes of settings.json (pretty, no trailing newline).
std::string to_file_text(const Settings& s);

// Decodes a value already parsed (the pages' "settings" argument): an object or the array form.
// The message has no position.
tl::expected<Settings, std::string> from_json(const jsonio::Json& value);
// Parses the text of settings.json; the message carries " at line L column C".
tl::expected<Settings, std::string> parse(std::string_view text);
// The same reading rules for the record as the pages wrote it (the "settings" argument): a key
// given twice is refused as in the file; the message has no position, and an array form longer
// than 17 elements gives the invalid-length message.
tl::expected<Settings, std::string> parse_argument(std::string_view text);

// The record in the file; the defaults when there is no file; the error's display text when the
// file cannot be read or parsed.
tl::expected<Settings, std::string> load_from(const std::filesystem::path& path);

// Writes the whole record, creating missing parent directories. In the process only the store
// writes, from the record it has just read under its lock.
tl::expected<void, std::string> save_to(const std::filesystem::path& path, const Settings& s);

// For readers that fall back to the defaults: the record, or the defaults on any error.
Settings load_or_default(const std::filesystem::path& path);

// The record with `changes` (an object of some of the 17 keys, each by the file's rules) put over
// it; an unknown key or a value of the wrong type is refused, naming the key.
tl::expected<Settings, std::string> with_changes(Settings s, const jsonio::Ordered& changes);

// The one-time move from the old default chords to this platform's; true when it ran.
bool adopt_new_defaults(Settings& s, bool skip);

}  // namespace settings
