// Typing through the RemoteDesktop portal on KDE Plasma (headless KWin, kde_session.sh): the
// shared portal benchmarks (portal_typing.h), and the session's start.
#include "portal_typing.h"

namespace {

using portal_bench::Clock;
using portal_bench::Desktop;

// Built on the first call and then kept. A failed step returns early with error set and typer
// possibly null, so callers check error first, as time_typing does.
Desktop& desktop() {
  static Desktop d = [] {
    Desktop d;
    portal_bench::point_at_sources();
    d.session = std::make_unique<kde::KdeSession>("us");
    if (!d.session->up()) {
      d.error = "the KDE session did not start";
      return d;
    }
    if (!portal_bench::open_target(d)) return d;
    // The clock starts once the target is up, so start_ms covers only the typer's start.
    auto t0 = Clock::now();
    auto typer = portal::RemoteDesktopTyper::start();
    d.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!typer) {
      d.error = typer.error();
      return d;
    }
    d.typer = std::move(*typer);
    if (!kde::focus_with_probes(*d.typer, d.out)) d.error = "no key reached the target";
    bench_figures::record("portal: opening the session and the Wayland connection", d.start_ms,
                          "ms", 1000, "bench_portal");
    return d;
  }();
  return d;
}

// Registers during static initialisation, but passes desktop uncalled: the session starts only
// when a benchmark body runs.
const bool registered = portal_bench::register_all("KWin", "bench_portal", desktop);

}  // namespace
