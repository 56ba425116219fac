// The page-command dispatcher: the one entry through which every page command passes, from a
// page's web view or from the test socket. It matches the name among the 64 commands, decodes
// the arguments by key, injects the application or the managed state, runs the owner's handler
// (asynchronous ones on the shared runtime) and answers through the responder exactly once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native/framework.h"

namespace ipc {

class AppState;

// The managed application state, registered once by the setup step; every command that takes
// the state reads it from here. Null until registered.
void manage_state(std::shared_ptr<AppState> state);
std::shared_ptr<AppState> managed_state();

// Handles one call. False, with `responder` untouched, when `name` is not one of the commands
// (the framework then answers "Command {name} not found"); true when the call is answered, now
// or later from the runtime, through `responder`.
bool dispatch_page_command(native::App& app, const std::string& name, const std::string& args_json,
                           native::Responder& responder);

// The error text the framework answers for a name that matches no command.
std::string command_not_found(std::string_view name);

// The 64 command names, in table order.
const std::vector<std::string_view>& command_names();

// Whether the command runs as a task on the shared runtime.
bool is_async_command(std::string_view name);

}  // namespace ipc
