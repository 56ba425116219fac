// Every subsystem's page commands, gathered into the one dispatcher that the pages and the test
// socket share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "commands/dispatcher.h"
#include "native/framework.h"
#include "shell/services.h"

namespace shell {

// Each subsystem's list of rows on the shared state, shell first. `app` is the application whose
// Settings view dictation opens (none: the tests that only list the names).
std::vector<commands::Rows> page_command_lists(native::App* app, const Services& services);

// The dispatcher over page_command_lists(); the error (a name offered twice) ends start-up.
tl::expected<std::shared_ptr<const commands::Dispatcher>, std::string> build_dispatcher(
    native::App* app, const Services& services);

}  // namespace shell
