#include "dictation/indicator.h"

#include <string>

#include "commands/window_labels.h"
#include "core/logging.h"
#include "native/window_list.h"

namespace dictation {

void close_indicator_window(native::App& app) {
  (void)app.run_on_main([&app] {
    const std::string label(commands::kIndicatorWindowLabel);
    if (!app.windows().exists(label)) return;
    // The close itself happens on a later turn of the loop, even when we are on it already.
    (void)app.post_to_main([&app, label] { app.windows().close(label); });
    logging::info("quorbin::ipc", "indicator window closed");
  });
}

}  // namespace dictation
