// The meeting detector's window titles: the X server's list, merged with the compositor's
// foreign-toplevel list where the session offers it.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "native/linux/wayland/foreign_toplevels.h"
#include "native/linux/x11/title_reader.h"
#include "native/window_titles.h"

namespace native {
namespace {

constexpr std::string_view kTarget = "quorbin::window_titles";

void add_unique(std::vector<std::string>& titles, std::string title) {
  if (title.empty() || std::find(titles.begin(), titles.end(), title) != titles.end()) return;
  titles.push_back(std::move(title));
}

}  // namespace

struct WindowTitles::Sources {
  x11::TitleReader x11;
  bool foreign_toplevels = false;
  std::unique_ptr<wayland::ForeignToplevels> toplevels;
  bool toplevels_reported = false;  // the log said the list cannot be read, since it last could

  // The compositor's windows, front first; a lost connection is made anew.
  std::vector<wayland::Toplevel> native_windows() {
    if (!foreign_toplevels) return {};
    if (!toplevels) toplevels = wayland::ForeignToplevels::connect();
    auto listed = toplevels ? toplevels->list() : std::nullopt;
    if (!listed) {
      toplevels.reset();
      if (!std::exchange(toplevels_reported, true)) {
        logging::warn(kTarget,
                      "the compositor's window list cannot be read; native Wayland "
                      "windows are not seen until it can");
      }
      return {};
    }
    toplevels_reported = false;
    return std::move(*listed);
  }
};

WindowTitles::WindowTitles(session::TitleSource source) : sources_(std::make_unique<Sources>()) {
  sources_->foreign_toplevels = source == session::TitleSource::X11AndForeignToplevel;
}

WindowTitles::~WindowTitles() = default;

std::optional<std::string> WindowTitles::read() {
  std::vector<std::string> titles;
  for (auto& t : sources_->native_windows()) {
    if (!t.minimized) add_unique(titles, std::move(t.title));
  }
  for (auto& t : sources_->x11.read()) add_unique(titles, std::move(t));
  if (titles.empty()) return std::nullopt;
  std::string joined = titles.front();
  for (std::size_t i = 1; i < titles.size(); ++i) joined += "\n" + titles[i];
  return joined;
}

}  // namespace native
