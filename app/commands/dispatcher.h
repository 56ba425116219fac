// The page-command dispatcher: the one entry through which every page command passes, from a
// page's web view or from the test socket. It is built once from the rows every subsystem
// exports, matches the name, runs the row (asynchronous ones on the shared job pool or on their
// own lane) and answers through the responder exactly once. It knows no subsystem: the rows
// decode their arguments and hold what their handlers need.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "commands/rows.h"
#include "native/framework.h"

namespace commands {

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  // Takes every subsystem's list; a name offered twice refuses the whole table with
  // "duplicate page command {name}".
  static tl::expected<std::shared_ptr<const Dispatcher>, std::string> create(
      std::vector<Rows> lists);

  // Handles one call. False, with `responder` untouched, when `name` is not one of the commands
  // (the framework then answers "Command {name} not found"); true when the call is answered, now
  // or later from the job pool, through `responder`.
  bool dispatch(native::App& app, const std::string& name, const std::string& args_json,
                native::Responder& responder) const;

  // The command names, in the order the lists gave them.
  const std::vector<std::string_view>& names() const { return names_; }
  // Whether the command runs as a task, on the shared job pool or on its row's lane.
  bool is_async(std::string_view name) const;

 private:
  Dispatcher() = default;
  const Row* find(std::string_view name) const;

  std::vector<Row> rows_;
  std::vector<std::string_view> names_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The error text the framework answers for a name that matches no command.
std::string command_not_found(std::string_view name);

}  // namespace commands
