// The framework's own operations that pages call directly ("plugin:<service>|<operation>"),
// served from one table: dialogs, the updater, the process and the window's position.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/jsonio.h"
#include "core/logging.h"
#include "native/dialogs.h"
#include "native/linux/framework_impl.h"
#include "native/linux/page_windows.h"

namespace native {
namespace {

using Args = nlohmann::json;

// One operation: what the window labelled `label` asked for, with its arguments object.
struct Operation {
  std::string_view name;
  // A handler must answer through responder, either before it returns or later by moving it into a
  // callback.
  void (*run)(App::Impl& app, const std::string& label, const Args& args, Responder& responder);
};

// A missing key and a value of the wrong type both give the fallback. The contains check has to
// come first, because indexing a const JSON object with an absent key is undefined.
std::string text(const Args& args, const char* key, std::string fallback = {}) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : fallback;
}

void dialog_message(App::Impl& app, const std::string& label, const Args& args,
                    Responder& responder) {
  MessageDialogSpec spec;
  spec.title = text(args, "title");
  spec.message = text(args, "message");
  auto kind = text(args, "kind", "info");
  spec.kind = kind == "error"     ? MessageKind::Error
              : kind == "warning" ? MessageKind::Warning
                                  : MessageKind::Info;
  spec.ok_label = text(args, "okLabel", "OK");
  if (args.contains("cancelLabel") && args["cancelLabel"].is_string()) {
    // Left unset, the dialog has no cancel button. A value that is not a string counts as absent.
    spec.cancel_label = args["cancelLabel"].get<std::string>();
  }
  spec.parent_label = label;
  // The dialog answers after this function has returned, when the caller's reference may be gone,
  // so the responder moves to the heap. The shared pointer also keeps the callback copyable, as
  // std::function requires.
  auto shared = std::make_shared<Responder>(std::move(responder));
  show_message(*app.owner, std::move(spec),
               [shared](std::string pressed) { shared->ok(std::move(pressed)); });
}

void dialog_open(App::Impl& app, const std::string& label, const Args& args, Responder& responder) {
  FileOpenSpec spec;
  spec.title = text(args, "title");
  spec.parent_label = label;
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const auto& f : args["filters"]) {
      // Malformed filters, names and extensions are skipped one by one, so a bad item does not
      // fail the whole request.
      if (!f.is_object()) continue;
      FileFilter filter;
      if (f.contains("name") && f["name"].is_string()) filter.name = f["name"].get<std::string>();
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& e : f["extensions"]) {
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      spec.filters.push_back(std::move(filter));
    }
  }
  auto flag = [&](const char* key) {
    return args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
  };
  spec.multiple = flag("multiple");
  spec.directory = flag("directory");
  // Copied out because spec is moved into open_file, while the callback still needs the flag to
  // shape its reply.
  const bool multiple = spec.multiple;
  auto shared = std::make_shared<Responder>(std::move(responder));
  // One path (or null) for a single choice; a list of paths (or null) for several.
  open_file(*app.owner, std::move(spec), [shared, multiple](std::vector<std::string> paths) {
    // No paths means the user cancelled, and the page gets null. Otherwise one chosen file /a is
    // sent as "/a", or as ["/a"] when several were allowed.
    if (paths.empty()) {
      shared->ok(nullptr);
    } else if (multiple) {
      shared->ok(Json(paths));
    } else {
      shared->ok(paths.front());
    }
  });
}

// The self-updater's operations are not built yet.
void updater_not_available(App::Impl&, const std::string&, const Args&, Responder& responder) {
  responder.err("not available yet");
}

void process_restart(App::Impl& app, const std::string&, const Args&, Responder& responder) {
  // A successful restart replaces the process and never returns, so whatever comes back is the
  // text of a failure.
  responder.err(app.owner->restart());
}

void process_exit(App::Impl& app, const std::string&, const Args& args, Responder& responder) {
  // Only an integer is taken as the exit code; a missing code, 1.5 or "1" gives 0.
  int code =
      args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
  // The reply goes out before the exit is requested, since that request can stop the main loop at
  // once. An exit hook may still cancel the exit after the page has its answer.
  responder.ok(nullptr);
  app.owner->request_exit(code);
}

void window_outer_position(App::Impl& app, const std::string& label, const Args&,
                           Responder& responder) {
  auto pos = app.windows->outer_position(label);
  if (!pos) {
    responder.err(pos.error());
  } else {
    responder.ok({{"x", pos->first}, {"y", pos->second}});
  }
}

void window_set_position(App::Impl& app, const std::string& label, const Args& args,
                         Responder& responder) {
  // Both coordinates are checked before the window is touched, so a half-filled request moves
  // nothing.
  if (!args.contains("x") || !args["x"].is_number() || !args.contains("y") ||
      !args["y"].is_number()) {
    responder.err("invalid args: expected numbers x and y");
    return;
  }
  // Fractions are cut off toward zero: x = 10.7 moves the window to 10.
  auto moved = app.windows->set_position(label, args["x"].get<int>(), args["y"].get<int>());
  if (moved) {
    responder.ok(nullptr);
  } else {
    responder.err(moved.error());
  }
}

// Both the list of names and the dispatch read this table, so a new row is enough to publish and
// serve an operation. Names are matched whole, prefix included.
constexpr Operation kOperations[] = {
    {"plugin:dialog|message", dialog_message},
    {"plugin:dialog|open", dialog_open},
    {"plugin:updater|check", updater_not_available},
    {"plugin:updater|download", updater_not_available},
    {"plugin:updater|install", updater_not_available},
    {"plugin:updater|download_and_install", updater_not_available},
    {"plugin:process|restart", process_restart},
    {"plugin:process|exit", process_exit},
    {"plugin:window|outer_position", window_outer_position},
    {"plugin:window|set_position", window_set_position},
};

}  // namespace

std::vector<std::string> framework_operations() {
  std::vector<std::string> names;
  for (const auto& operation : kOperations) names.emplace_back(operation.name);
  return names;
}

bool run_framework_operation(App::Impl& app, const std::string& label, const std::string& op,
                             const std::string& args_text, Responder& responder) {
  for (const auto& operation : kOperations) {
    if (operation.name != op) continue;
    auto parsed = jsonio::parse_value(args_text);
    // Text that does not parse, or is not an object, becomes an empty object. Handlers can then
    // rely on getting an object and treat each argument as missing.
    auto args = parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json::object();
    operation.run(app, label, args, responder);
    return true;
  }
  return false;
}

bool serve_operation(App::Impl& app, const std::string& label, const std::string& op,
                     const std::string& args_text, Responder& responder) {
  // Without a permission check installed everything is refused. A refusal returns true because the
  // responder has been answered; false is kept for operations that nobody serves.
  if (!app.permissions || !app.permissions(label, true, op)) {
    logging::warn(kFrameworkTarget, "refused a framework operation",
                  {logging::text("op", op), logging::text("window", label)});
    responder.err(op + " not allowed on window " + label);
    return true;
  }
  // The handler is copied under the lock and called after its release. Calling it with the mutex
  // held would deadlock if it registered an operation itself, as std::mutex is not recursive.
  OperationHandler handler;
  {
    std::lock_guard lock(app.hooks_mutex);
    if (auto it = app.operations.find(op); it != app.operations.end()) handler = it->second;
  }
  if (handler) {
    handler(label, args_text, responder);
    return true;
  }
  // The built-in table comes last, so a handler registered under the same name replaces the
  // built-in operation.
  return run_framework_operation(app, label, op, args_text, responder);
}

// Registering a name again replaces its earlier handler. A call already under way keeps the copy
// it took.
void App::set_operation(std::string name, OperationHandler handler) {
  std::lock_guard lock(impl_->hooks_mutex);
  impl_->operations[std::move(name)] = std::move(handler);
}

void App::call_operation(const std::string& label, const std::string& name,
                         const std::string& args_json, Responder& responder) {
  assert_main_thread();
  try {
    // False means the responder is untouched, so the not-found error here is its first answer.
    if (!serve_operation(*impl_, label, name, args_json, responder)) {
      responder.err("Command " + name + " not found");
    }
  } catch (const std::exception& e) {
    // A handler may have replied before it threw; the check keeps the exception from sending a
    // second answer.
    if (!responder.answered()) responder.err(e.what());
  }
}

}  // namespace native
