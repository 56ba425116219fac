// The RemoteDesktop typer of a headless GNOME session that is up, started as the application
// starts it, its consent dialog answered as a user would (gnome::accept_consent).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "native/linux/portal/remote_desktop.h"
#include "wayland/gnome_session.h"

namespace gnome {

inline tl::expected<std::unique_ptr<portal::RemoteDesktopTyper>, std::string> start_typer(
    const GnomeSession& session) {
  const std::size_t dialogs = session.dialogs();
  std::optional<tl::expected<std::unique_ptr<portal::RemoteDesktopTyper>, std::string>> typer;
  std::atomic<bool> answered = false;
  std::jthread starting([&](std::stop_token stop) {
    typer = portal::RemoteDesktopTyper::start({.stop = stop});
    answered = true;
  });
  const bool accepted = accept_consent(session, dialogs, [&] { return answered.load(); });
  if (!accepted) starting.request_stop();  // the typer would wait out its consent limit
  starting.join();
  if (!accepted) {
    return tl::unexpected("the consent dialog was not answered: " + session.report());
  }
  return std::move(*typer);
}

}  // namespace gnome
