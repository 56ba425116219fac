// Typing through the RemoteDesktop portal on GNOME (headless gnome-shell, gnome_session.sh, the
// consent dialog answered by keys through Mutter's own input): the shared portal benchmarks
// (portal_typing.h), the characters outside the layout going through Mutter's clipboard.
#include "portal_typing.h"
#include "wayland/gnome_session.h"
#include "wayland/gnome_typer.h"

namespace {

using portal_bench::Desktop;

Desktop& desktop() {
  static Desktop d = [] {
    Desktop d;
    portal_bench::point_at_sources();
    auto session = std::make_unique<gnome::GnomeSession>("us");
    if (!session->up()) {
      d.error = "the GNOME session did not start";
      return d;
    }
    auto typer = gnome::start_typer(*session);
    d.session = std::move(session);
    if (!typer) {
      d.error = typer.error();
      return d;
    }
    d.typer = std::move(*typer);
    if (!portal_bench::open_target(d)) return d;
    if (!kde::focus_with_probes(*d.typer, d.out)) d.error = "no key reached the target";
    return d;
  }();
  return d;
}

const bool registered = portal_bench::register_all("mutter", "bench_portal_gnome", desktop);

}  // namespace
