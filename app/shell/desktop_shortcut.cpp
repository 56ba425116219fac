/*
 * Keeps one desktop shortcut in step with the push-to-talk chord in Settings. start binds the
 * current chord and subscribes to changes, bind swaps the registration, and presses and releases
 * are posted to the main thread for the hotkeys' tracker. One mutex orders bind against stop.
 */
#include "shell/desktop_shortcut.h"

#include "core/logging.h"
#include "dictation/chord.h"
#include "dictation/hotkey.h"

namespace shell {
namespace {

constexpr std::string_view kShortcutTarget = "quorbin::shortcut";

}  // namespace

PushToTalkShortcut::PushToTalkShortcut(native::App& app,
                                       std::weak_ptr<dictation::hotkey::Hotkeys> hotkeys)
    : app_(app), hotkeys_(std::move(hotkeys)) {}

std::shared_ptr<PushToTalkShortcut> PushToTalkShortcut::start(native::App& app,
                                                              Services& services) {
  if (services.backends.chord != native::session::ChordSource::KGlobalAccel) return nullptr;
  auto shortcut = std::make_shared<PushToTalkShortcut>(app, services.hotkeys);
  shortcut->bind(services.settings->read_or_default().hotkey_push_to_talk);
  // The settings listener holds only a weak reference, so it does not keep the shortcut alive and
  // does nothing once the owner has let go.
  std::weak_ptr<PushToTalkShortcut> weak = shortcut;
  services.settings->on_change([weak](const settings::Change& change) {
    if (auto live = weak.lock()) live->bind(change.after.hotkey_push_to_talk);
  });
  return shortcut;
}

// Tried once per chord text: an unusable chord is logged when it is set, not at every write.
void PushToTalkShortcut::bind(const std::string& push_to_talk) {
  const std::scoped_lock lock(mutex_);
  if (stopped_ || (tried_ && push_to_talk == bound_)) return;
  tried_ = true;
  bound_ = push_to_talk;
  // The old chord is released before the new text is parsed, so an unparsable or refused chord
  // leaves none registered rather than the previous one.
  shortcut_.reset();
  const auto binding = dictation::chord::parse_binding(push_to_talk);
  if (!binding) return;
  // The callback captures the application and a weak hotkeys handle but not this object, so an
  // event already posted needs neither the shortcut nor its mutex.
  auto started = native::DesktopShortcut::start(
      native::ShortcutChord{binding->mods, binding->key},
      [&app = app_, hotkeys = hotkeys_](bool pressed) {
        (void)app.post_to_main([hotkeys, pressed] {
          if (auto live = hotkeys.lock()) {
            (void)live->on_desktop_chord(pressed ? dictation::hotkey::DesktopChord::Press
                                                 : dictation::hotkey::DesktopChord::Release);
          }
        });
      });
  if (!started) {
    logging::warn(kShortcutTarget, "push-to-talk chord not registered with KDE's shortcuts",
                  {logging::text("chord", push_to_talk), logging::text("reason", started.error())});
    return;
  }
  shortcut_ = std::move(*started);
  logging::info(kShortcutTarget, "push-to-talk chord registered with KDE's shortcuts",
                {logging::text("chord", push_to_talk)});
}

void PushToTalkShortcut::stop() {
  const std::scoped_lock lock(mutex_);
  // Stays set for good, so a settings change arriving after quit has begun cannot register the
  // chord again.
  stopped_ = true;
  shortcut_.reset();
}

}  // namespace shell
