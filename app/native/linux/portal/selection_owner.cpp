/*
 * Moves clipboard bytes over pipes against a deadline, so that a stalled peer holds the calling
 * thread for about kTransferLimit at most. write_all and read_all fix one deadline for the whole
 * transfer and share wait_fd, which sleeps until the pipe is ready or that time is up.
 */
#include "native/linux/portal/selection_owner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace portal::selection {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `fd` to be ready for `events` until `deadline`.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is worked out anew on each pass, so a signal that interrupts poll does not
    // lengthen the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // A hang-up or an error also counts as ready: the read or write that follows then reports it.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool is_content_type(const std::string& mime) {
  return mime != "TARGETS" && mime != "MULTIPLE" && mime != "TIMESTAMP" && mime != "SAVE_TARGETS";
}

void write_all(fileio::Fd fd, const std::string& bytes) {
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  auto deadline = Clock::now() + kTransferLimit;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_fd(fd.get(), POLLOUT, deadline)) return;
    } else if (n < 0 && errno != EINTR) {
      return;  // the reader went away (EPIPE)
    }
  }
  // FIONREAD gives the bytes still unread in the pipe; an empty pipe means the reader has them
  // all.
  int queued = 0;
  while (::ioctl(fd.get(), FIONREAD, &queued) == 0 && queued > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::optional<std::string> read_all(int fd) {
  auto deadline = Clock::now() + kTransferLimit;
  std::string out;
  char buf[65536];
  for (;;) {
    if (!wait_fd(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after the append, so the buffer may pass kMaxSaved by one read of at most 64 KiB.
    if (out.size() > kMaxSaved) return std::nullopt;
  }
}

std::string text_of(const Contents& contents) {
  for (const char* mime : kTextTypes) {
    auto found = contents.find(mime);
    if (found != contents.end()) return found->second;
  }
  return {};
}

}  // namespace portal::selection
