#include "commands/dispatcher.h"

#include <exception>

#include "core/jobs.h"
#include "core/logging.h"

namespace commands {
namespace {

constexpr std::string_view kTarget = "quorbin::ipc";

// Runs one row; an exception escaping a handler becomes the call's error instead of unwinding
// into the event loop or a pool worker.
native::Answer run_guarded(const Row& row, Args& args) {
  try {
    return row.run(args);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  } catch (...) {
    return tl::unexpected(std::string("command failed"));
  }
}

}  // namespace

tl::expected<std::shared_ptr<const Dispatcher>, std::string> Dispatcher::create(
    std::vector<Rows> lists) {
  std::shared_ptr<Dispatcher> d(new Dispatcher());
  for (auto& list : lists) {
    for (auto& row : list) d->rows_.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < d->rows_.size(); ++i) {
    const auto name = d->rows_[i].name;
    if (!d->index_.emplace(name, i).second) {
      return tl::unexpected("duplicate page command " + std::string(name));
    }
    d->names_.push_back(name);
  }
  return std::shared_ptr<const Dispatcher>(std::move(d));
}

const Row* Dispatcher::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

bool Dispatcher::dispatch(native::App& app, const std::string& name, const std::string& args_json,
                          native::Responder& responder) const {
  const Row* row = find(name);
  if (row == nullptr) return false;
  // Only the name: arguments may carry what the user typed (key codes, passwords).
  logging::trace(kTarget, "page command", {logging::text("name", name)});
  auto args = std::make_shared<Args>(app, name, args_json);
  if (row->mode == Mode::Sync) {
    responder.finish(run_guarded(*row, *args));
    return true;
  }
  // The task keeps the dispatcher, and so the row, alive until it has answered.
  auto reply = std::make_shared<native::Responder>(std::move(responder));
  auto task = [self = shared_from_this(), row, args, reply] {
    reply->finish(run_guarded(*row, *args));
  };
  if (row->lane) {
    row->lane->spawn(std::move(task));
  } else {
    jobs::spawn(std::move(task));
  }
  return true;
}

bool Dispatcher::is_async(std::string_view name) const {
  const Row* row = find(name);
  return row != nullptr && row->mode == Mode::Async;
}

std::string command_not_found(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

}  // namespace commands
