// The release value of the updater's seam (updater/test_hooks.cpp gives a test build's).
#include "shell/updater.h"

namespace shell::updater {

void apply_build_overrides(Config&) {}

}  // namespace shell::updater
