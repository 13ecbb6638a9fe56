// Signal dispositions, and the quit/abort dump of every thread's call stack.
//
// The dump: the quit or abort handler records its own thread's stack and wakes a dump thread
// that was started beforehand with every signal blocked. The dump thread sends a real-time signal
// to each other thread of the process; that signal's handler records its thread's stack into a
// preallocated slot (no allocation, no lock). After all have answered, or after a deadline, the
// dump thread symbolises the stacks, writes the dump and exits with status 2. Symbolising
// allocates, which is why it happens on the dump thread and never inside a handler: an interrupted
// thread may hold the allocator's lock.
#include "base/signals.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/stacktrace.hpp"

namespace gatehouse::base {
namespace {

constexpr int IgnoredSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                  SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR};
constexpr std::size_t MaxThreads = 256;
constexpr std::size_t MaxFrames = 64;
constexpr auto AnswerDeadline = std::chrono::seconds(1);
constexpr time_t DumpPatienceSeconds = 10;

struct ThreadStack {
  std::atomic<bool> complete{false};
  pid_t tid = 0;
  std::size_t count = 0;
  std::uintptr_t pcs[MaxFrames];
};

// Slot 0 is the thread that received quit or abort; the others are claimed by answering threads.
ThreadStack stacks[MaxThreads];
std::atomic<std::size_t> nextSlot{1};
std::atomic<bool> dumpStarted{false};
std::atomic<int> dumpCause{0};
std::atomic<pid_t> dumpThreadId{0};
int stackRequestSignal = 0;
sem_t dumpRequest;

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Records the calling thread's stack, leaving out this function, the handler and the kernel's
// signal trampoline.
[[gnu::noinline]] void recordOwnStack(ThreadStack& stack) {
  stack.tid = currentThreadId();
  stack.count = captureFrames(stack.pcs, MaxFrames, 3);
  stack.complete.store(true, std::memory_order_release);
}

void writeUnlocked(std::string_view text) {
  // The thread that received the signal may hold the stderr lock; the process ends right after.
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Each other thread's answer to the dump thread's request.
void answerStackRequest(int) {
  int savedErrno = errno;
  std::size_t slot = nextSlot.fetch_add(1);
  if (slot < MaxThreads) recordOwnStack(stacks[slot]);
  errno = savedErrno;
}

// Quit or abort: record this thread, wake the dump thread, wait for it to end the process.
void startDump(int signal) {
  if (currentThreadId() == dumpThreadId.load()) {
    writeUnlocked("fatal: the stack dump failed\n");  // the dump thread itself aborted
    _exit(2);
  }
  if (dumpStarted.exchange(true)) {
    for (;;) pause();  // a second quit or abort while the dump runs: the first one ends the process
  }
  dumpCause.store(signal);
  recordOwnStack(stacks[0]);
  sem_post(&dumpRequest);
  // The dump thread ends the process; should it hang (say, symbolising a corrupt stack), the
  // process still ends, with the signal named.
  struct timespec patience {DumpPatienceSeconds, 0};
  while (nanosleep(&patience, &patience) != 0 && errno == EINTR) {
  }
  writeUnlocked("fatal: the stack dump did not finish\n");
  _exit(2);
}

std::size_t requestOtherStacks(pid_t receiver) {
  std::size_t sent = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  pid_t self = currentThreadId();
  while (dirent* entry = readdir(tasks)) {
    pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (tid <= 0 || tid == self || tid == receiver) continue;
    if (syscall(SYS_tgkill, getpid(), tid, stackRequestSignal) == 0) ++sent;
  }
  closedir(tasks);
  return sent;
}

void awaitAnswers(std::size_t sent) {
  auto deadline = std::chrono::steady_clock::now() + AnswerDeadline;
  auto answered = [&] {
    std::size_t claimed = std::min(nextSlot.load() - 1, MaxThreads - 1);
    if (claimed < std::min(sent, MaxThreads - 1)) return false;
    for (std::size_t slot = 1; slot <= claimed; ++slot)
      if (!stacks[slot].complete.load(std::memory_order_acquire)) return false;
    return true;
  };
  while (!answered() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string threadName(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(tid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "?";
  char name[32] = {};
  ssize_t length = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  std::string_view text{name, length > 0 ? static_cast<std::size_t>(length) : 0};
  if (text.ends_with('\n')) text.remove_suffix(1);
  return std::string{text};
}

void appendThread(std::string& dump, const ThreadStack& stack, std::string_view note) {
  StackTrace trace{{stack.pcs, stack.pcs + stack.count}};
  fmt::format_to(std::back_inserter(dump), "\nthread {} [{}]{}:\n{}", stack.tid, threadName(stack.tid), note,
                 formatPlain(symbolize(trace)));
}

std::string formatDump(int signal, std::size_t sent) {
  const char* abbreviation = sigabbrev_np(signal);
  std::string dump = fmt::format("SIG{}: {}\n", abbreviation != nullptr ? abbreviation : "?", strsignal(signal));
  std::size_t claimed = std::min(nextSlot.load() - 1, MaxThreads - 1);
  std::size_t answered = 0;
  for (std::size_t slot = 1; slot <= claimed; ++slot) answered += stacks[slot].complete.load() ? 1 : 0;
  fmt::format_to(std::back_inserter(dump), "call stacks of {} of {} threads\n", 1 + answered, 1 + sent);
  appendThread(dump, stacks[0], " (received the signal)");
  for (std::size_t slot = 1; slot <= claimed; ++slot)
    if (stacks[slot].complete.load(std::memory_order_acquire)) appendThread(dump, stacks[slot], "");
  return dump;
}

void runDumpThread() {
  dumpThreadId.store(currentThreadId());
  // Binds this thread to an allocator arena now: at dump time a signalled thread may hold one.
  void* warmUp = std::malloc(4096);
  asm volatile("" : : "r"(warmUp) : "memory");  // keeps the pair from being optimised away
  std::free(warmUp);
  while (sem_wait(&dumpRequest) != 0) {
  }
  std::size_t sent = requestOtherStacks(stacks[0].tid);
  awaitAnswers(sent);
  writeUnlocked(formatDump(dumpCause.load(), sent));
  _exit(2);
}

void setHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// Keeps an inherited "ignore" (nohup, a shell's background job); otherwise the default action.
void keepIgnoredElseDefault(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  if (current.sa_handler != SIG_IGN) setHandler(signal, SIG_DFL);
}

// The dump thread takes no process signal, so quit and abort always land on a thread it can dump.
void startDumpThread() {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread(runDumpThread).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void unblock(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void installSignalDispositions() {
  keepIgnoredElseDefault(SIGHUP);
  keepIgnoredElseDefault(SIGINT);
  setHandler(SIGTERM, SIG_DFL);
  setHandler(SIGPIPE, SIG_IGN);
  for (int signal : IgnoredSignals) setHandler(signal, SIG_IGN);

  stackRequestSignal = SIGRTMIN + 3;
  sem_init(&dumpRequest, 0, 0);
  // The first unwind may load the unwinder's tables; do it here rather than inside a handler.
  (void)StackTrace::capture();
  startDumpThread();
  setHandler(stackRequestSignal, answerStackRequest);
  setHandler(SIGQUIT, startDump);
  setHandler(SIGABRT, startDump);
  unblock({SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGABRT, stackRequestSignal});
}

}  // namespace gatehouse::base
