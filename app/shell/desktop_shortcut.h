// The push-to-talk chord from Settings, held by KDE Plasma's global shortcuts on its Wayland
// session (where no key tap hears the keys): its press and release go to the hotkeys' tracker as
// `dictora --chord press|release` do, and a new chord in Settings is registered in its place.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "native/desktop_shortcut.h"
#include "native/framework.h"
#include "shell/services.h"

namespace shell {

class PushToTalkShortcut : public std::enable_shared_from_this<PushToTalkShortcut> {
 public:
  // Registers the chord when the session's chord source is KGlobalAccel; none otherwise.
  static std::shared_ptr<PushToTalkShortcut> start(native::App& app, Services& services);

  PushToTalkShortcut(native::App& app, std::weak_ptr<dictation::hotkey::Hotkeys> hotkeys);
  // Lets go of the shortcut; at quit. No chord is reported after it.
  void stop();

 private:
  void bind(const std::string& push_to_talk);

  native::App& app_;
  std::weak_ptr<dictation::hotkey::Hotkeys> hotkeys_;
  std::mutex mutex_;
  bool stopped_ = false;
  bool tried_ = false;
  std::string bound_;  // the Settings text last tried
  std::unique_ptr<native::DesktopShortcut> shortcut_;
};

}  // namespace shell
