/*
 * Turns the saved hands-free chord into a GNOME shortcut that starts this executable with a chord
 * argument. The chord text is parsed into a binding, its virtual-key code is mapped to a key and
 * then to a GTK name, and the modifiers are put in front. The result is written together with the
 * quoted command line. A chord or executable path that cannot be used ends the command before
 * anything is written.
 */
#include "dictation/desktop_shortcut.h"

#include <utility>

#include "core/logging.h"
#include "native/desktop.h"

namespace dictation::desktop_shortcut {
namespace {

constexpr std::string_view kTarget = "quorbin::hotkey";

// GTK's key names of the keys a chord can name.
std::optional<std::string> gtk_key_name(native::Key key) {
  using native::Key;
  const auto k = static_cast<std::uint16_t>(key);
  // The letter, digit and F-key branches rely on consecutive enum values: Key::C lies 2 after
  // Key::A and gives "c".
  if (key >= Key::A && key <= Key::Z)
    return std::string(1, static_cast<char>('a' + (k - static_cast<std::uint16_t>(Key::A))));
  if (key >= Key::Digit0 && key <= Key::Digit9)
    return std::string(1, static_cast<char>('0' + (k - static_cast<std::uint16_t>(Key::Digit0))));
  // F keys count from one: Key::F5 lies 4 after Key::F1, and adding 1 gives "F5".
  if (key >= Key::F1 && key <= Key::F12)
    return "F" + std::to_string(k - static_cast<std::uint16_t>(Key::F1) + 1);
  // GTK matches these names by exact spelling and case, hence "space" beside "Return".
  static const std::pair<Key, const char*> kNamed[] = {
      {Key::Tab, "Tab"},
      {Key::Enter, "Return"},
      {Key::Space, "space"},
      {Key::PageUp, "Page_Up"},
      {Key::PageDown, "Page_Down"},
      {Key::End, "End"},
      {Key::Home, "Home"},
      {Key::Insert, "Insert"},
      {Key::Delete, "Delete"},
      {Key::Semicolon, "semicolon"},
      {Key::Equal, "equal"},
      {Key::Comma, "comma"},
      {Key::Minus, "minus"},
      {Key::Period, "period"},
      {Key::Slash, "slash"},
      {Key::Backquote, "grave"},
      {Key::BracketLeft, "bracketleft"},
      {Key::Backslash, "backslash"},
      {Key::BracketRight, "bracketright"},
      {Key::Quote, "apostrophe"},
  };
  for (const auto& [named, name] : kNamed)
    if (named == key) return std::string(name);
  return std::nullopt;
}

// Single quotes keep every character as it is; a quote inside ends them, is escaped and reopens.
std::string shell_quote(const std::string& text) {
  // The text it's becomes 'it'\''s', which a shell reads back as one word.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

std::optional<std::string> gnome_accelerator(const chord::Binding& binding) {
  // An accelerator needs a real key, and the Fn modifier has no counterpart in this syntax.
  if (!binding.key || (binding.mods & chord::kFn)) return std::nullopt;
  const auto key = chord::key_for_vk(*binding.key);
  const auto name = key ? gtk_key_name(*key) : std::nullopt;
  if (!name) return std::nullopt;
  std::string out;
  // Ctrl+Super+Space gives "<Control><Super>space"; the fixed order makes equal bindings produce
  // equal text.
  if (binding.mods & chord::kCtrl) out += "<Control>";
  if (binding.mods & chord::kShift) out += "<Shift>";
  if (binding.mods & chord::kAlt) out += "<Alt>";
  if (binding.mods & chord::kCmd) out += "<Super>";
  return out + *name;
}

std::string chord_command(const std::filesystem::path& exe, std::string_view chord) {
  // Only the path is quoted. The chord is appended as it stands, so callers must pass a plain word
  // such as "toggle".
  return shell_quote(exe.string()) + " --chord " + std::string(chord);
}

nlohmann::json cmd_desktop_session() {
  return {{"kind", std::string(native::desktop_kind_name(native::desktop_kind()))},
          {"command", chord_command(native::this_executable(), "")}};
}

tl::expected<nlohmann::json, std::string> cmd_add_gnome_shortcut(const settings::Store& store) {
  // Works from the stored settings, so a changed chord reaches GNOME only after it is saved and
  // this command runs again.
  const std::string chord_text = store.read_or_default().hotkey_toggle;
  const auto binding = chord::parse_binding(chord_text);
  const auto accelerator = binding ? gnome_accelerator(*binding) : std::nullopt;
  // Text that does not parse and a chord without an accelerator both end here, with the stored
  // text quoted in the message.
  if (!accelerator) {
    return tl::unexpected("GNOME cannot bind the hands-free chord \"" + chord_text +
                          "\": choose one with a key besides Ctrl, Shift, Alt and Win");
  }
  const auto exe = native::this_executable();
  // The desktop runs the command from its own working directory, where a relative path could miss
  // the executable.
  if (exe.empty() || !exe.is_absolute())
    return tl::unexpected(std::string("cannot resolve the application's executable path"));
  native::GnomeShortcut shortcut{"Dictora", chord_command(exe, "toggle"), *accelerator};
  // The path is constant, so running the command again addresses the same shortcut instead of
  // adding another.
  if (auto written = native::write_gnome_shortcut(std::string(kGnomePath), shortcut); !written)
    return tl::unexpected(written.error());
  logging::info(kTarget, "GNOME shortcut written", {logging::text("binding", *accelerator)});
  return nlohmann::json{{"binding", *accelerator}};
}

}  // namespace dictation::desktop_shortcut
