#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/fileio.h"
#include "core/logging/pipeline.h"

namespace logging {
namespace {

class StderrSink final : public Sink {
 public:
  void write(std::chrono::system_clock::time_point, std::string_view line) override {
    (void)fileio::write_all(STDERR_FILENO, line);  // nowhere to report a failure
  }
};

class DailyFileSink final : public Sink {
 public:
  explicit DailyFileSink(std::filesystem::path dir) : dir_(std::move(dir)) {}

  void write(std::chrono::system_clock::time_point when, std::string_view line) override {
    std::string name = daily_file_name(when);
    if (fd_.get() < 0 || name != name_) {
      fd_ = fileio::Fd(-1);
      // Owner-only: the log carries account e-mails and server messages.
      auto opened = fileio::open_append(dir_ / name, 0600);
      if (!opened) return;
      fd_ = std::move(*opened);
      name_ = std::move(name);
    }
    (void)fileio::write_all(fd_.get(), line);
  }

 private:
  std::filesystem::path dir_;
  std::string name_;
  fileio::Fd fd_{-1};
};

}  // namespace

std::unique_ptr<Sink> make_stderr_sink() {
  return std::make_unique<StderrSink>();
}

std::unique_ptr<Sink> make_daily_file_sink(std::filesystem::path dir) {
  return std::make_unique<DailyFileSink>(std::move(dir));
}

struct AsyncWriter::State {
  struct Item {
    std::chrono::system_clock::time_point when;
    std::string line;
  };
  enum class Mode { Busy, Napping, Sleeping };

  // After a batch the thread waits this long before it sleeps until woken, so the lines of a
  // burst are collected without waking it (a system call on the caller's side) for each one.
  static constexpr std::chrono::milliseconds kNap{2};

  std::unique_ptr<Sink> sink;
  std::size_t capacity;
  std::mutex mutex;
  std::condition_variable wake;      // the writer thread: a line for a sleeper, flush or stop
  std::condition_variable progress;  // flush callers: lines were written
  std::deque<Item> queue;
  std::uint64_t queued = 0;   // lines accepted so far
  std::uint64_t written = 0;  // lines handed to the sink so far
  std::uint64_t dropped = 0;
  int flushers = 0;
  Mode mode = Mode::Busy;
  bool stop = false;
  std::thread thread;

  void run() {
    std::deque<Item> batch;
    std::unique_lock lock(mutex);
    while (true) {
      if (queue.empty()) {
        if (stop) return;
        mode = Mode::Napping;
        wake.wait_for(lock, kNap, [&] { return stop || flushers > 0; });
        if (queue.empty() && !stop) {
          mode = Mode::Sleeping;
          wake.wait(lock, [&] { return stop || !queue.empty(); });
        }
        mode = Mode::Busy;
        continue;
      }
      batch.swap(queue);
      lock.unlock();
      for (const Item& item : batch) sink->write(item.when, item.line);
      const auto n = batch.size();
      batch.clear();
      lock.lock();
      written += n;
      progress.notify_all();
    }
  }
};

AsyncWriter::AsyncWriter(std::unique_ptr<Sink> sink, std::size_t capacity)
    : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
  state_->capacity = capacity;
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

AsyncWriter::~AsyncWriter() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_one();
  state_->thread.join();
}

bool AsyncWriter::push(std::chrono::system_clock::time_point when, std::string line) {
  bool notify = false;
  {
    std::lock_guard lock(state_->mutex);
    // Lines taken by the thread but not yet written still count against the capacity.
    if (state_->queued - state_->written >= state_->capacity) {
      ++state_->dropped;
      return false;
    }
    state_->queue.push_back({when, std::move(line)});
    ++state_->queued;
    if (state_->mode == State::Mode::Sleeping) {
      state_->mode = State::Mode::Busy;
      notify = true;
    }
  }
  if (notify) state_->wake.notify_one();
  return true;
}

bool AsyncWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  const std::uint64_t target = state_->queued;
  auto done = [&] { return state_->written >= target; };
  if (done()) return true;
  ++state_->flushers;  // cuts a nap short
  state_->wake.notify_one();
  bool ok = true;
  if (timeout == std::chrono::milliseconds::max()) {
    state_->progress.wait(lock, done);
  } else {
    ok = state_->progress.wait_for(lock, timeout, done);
  }
  --state_->flushers;
  return ok;
}

std::uint64_t AsyncWriter::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

}  // namespace logging
