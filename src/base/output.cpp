// Whole-record writes to standard output and standard error, one lock per stream.
#include "base/output.hpp"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace gatehouse::base {
namespace {

// A reader that went away must end the process the way a shell pipeline expects: by SIGPIPE's
// default action, even when SIGPIPE is ignored (as it is, so that socket writes report EPIPE).
[[noreturn]] void dieOfBrokenPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  raise(SIGPIPE);
  // Unreachable unless the signal could not be delivered; end with the same status a shell shows.
  _exit(128 + SIGPIPE);
}

// An inherited stream may be in non-blocking mode (shared with a supervisor that set it); the
// record must still go out whole, so wait until the stream takes more.
bool awaitWritable(int fd) {
  pollfd stream{fd, POLLOUT, 0};
  for (;;) {
    int ready = ::poll(&stream, 1, -1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool writeAll(int fd, std::mutex& lock, std::string_view record) {
  std::lock_guard guard{lock};
  const char* next = record.data();
  std::size_t left = record.size();
  while (left > 0) {
    ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) dieOfBrokenPipe();
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && awaitWritable(fd)) continue;
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

std::mutex stdoutLock;
std::mutex stderrLock;

}  // namespace

bool writeStdout(std::string_view record) { return writeAll(STDOUT_FILENO, stdoutLock, record); }

bool writeStderr(std::string_view record) { return writeAll(STDERR_FILENO, stderrLock, record); }

void holdStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and the lower streams are open by now: that is `fd`.
    const int placeholder = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (placeholder > fd) {
      ::dup2(placeholder, fd);
      ::close(placeholder);
    }
  }
}

}  // namespace gatehouse::base
