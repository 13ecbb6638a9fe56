// Tests the dispositions the process ends up with, from a start with some signals ignored or blocked.
#include "base/signals.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <unistd.h>

namespace gatehouse::base {
namespace {

// Checks what installSignalDispositions leaves behind for a given starting state. Dispositions and
// masks belong to the running process, so each test works in a child forked by EXPECT_EXIT: it
// prepares the state, installs, inspects itself and reports through its exit status.
// dispositionsMatch and isBlocked only query, while the last test raises a real SIGABRT and looks
// at the report.
enum class Expect { Default, Ignored, Handled };

struct Row {
  int signal;
  Expect expected;
};

// Checks each row in the (forked) child; the names of mismatches go to stderr.
bool dispositionsMatch(std::initializer_list<Row> rows) {
  bool allMatch = true;
  for (Row row : rows) {
    struct sigaction current {};
    // A null new action makes this a pure query.
    sigaction(row.signal, nullptr, &current);
    // Handled means some function other than the two special values; which function it is stays
    // unchecked.
    Expect actual = current.sa_handler == SIG_DFL   ? Expect::Default
                    : current.sa_handler == SIG_IGN ? Expect::Ignored
                                                    : Expect::Handled;
    if (actual != row.expected) {
      // sigabbrev_np gives the name without its prefix, "HUP" for SIGHUP.
      std::string line = std::string{"wrong disposition: "} + sigabbrev_np(row.signal) + "\n";
      (void)!write(STDERR_FILENO, line.data(), line.size());
      // The loop goes on, so one run names all the wrong rows.
      allMatch = false;
    }
  }
  return allMatch;
}

bool isBlocked(int signal) {
  sigset_t mask;
  // With a null set the first argument has no effect and the current mask is copied out.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  // Comparing with 1 keeps the error result -1 from counting as blocked.
  return sigismember(&mask, signal) == 1;
}

// Four signals start out ignored. SIGHUP and SIGINT must stay so, SIGTERM must return to the
// default, and SIGQUIT must get a handler despite the inherited ignore.
TEST(SignalsDeathTest, InheritedIgnoreIsKeptOnlyForHangupAndInterrupt) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);  // as nohup starts a program
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        installSignalDispositions();
        _exit(dispositionsMatch({
                  {SIGHUP, Expect::Ignored},  {SIGINT, Expect::Ignored},     {SIGTERM, Expect::Default},
                  {SIGQUIT, Expect::Handled}, {SIGABRT, Expect::Handled},    {SIGPIPE, Expect::Ignored},
              })
                  ? 0
                  : 1);
      },
      testing::ExitedWithCode(0), "");
}

// SIGUSR1 and SIGPIPE are first set to default, so finding them ignored afterwards proves that the
// install did it. SIGCHLD and SIGSEGV are in the table to show they are left at default.
TEST(SignalsDeathTest, DefaultStartGivesTheFullTable) {
  EXPECT_EXIT(
      {
        signal(SIGUSR1, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        installSignalDispositions();
        _exit(dispositionsMatch({
                  {SIGHUP, Expect::Default},    {SIGINT, Expect::Default},  {SIGTERM, Expect::Default},
                  {SIGQUIT, Expect::Handled},   {SIGABRT, Expect::Handled}, {SIGPIPE, Expect::Ignored},
                  {SIGUSR1, Expect::Ignored},   {SIGUSR2, Expect::Ignored}, {SIGALRM, Expect::Ignored},
                  {SIGVTALRM, Expect::Ignored}, {SIGPROF, Expect::Ignored}, {SIGXCPU, Expect::Ignored},
                  {SIGXFSZ, Expect::Ignored},   {SIGIO, Expect::Ignored},   {SIGPWR, Expect::Ignored},
                  {SIGCHLD, Expect::Default},   {SIGSEGV, Expect::Default},
              })
                  ? 0
                  : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Starts with everything blockable blocked, since a mask is inherited across exec. One signal of
// the five still blocked turns the exit status to 1.
TEST(SignalsDeathTest, SignalsThatEndTheProcessAreUnblocked) {
  EXPECT_EXIT(
      {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        installSignalDispositions();
        bool blocked = false;
        for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGABRT}) blocked |= isBlocked(signal);
        _exit(blocked ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// Status 2 shows that the handler ended the process, as a plain abort would be a death by signal.
// The optional group in the pattern allows for text between the thread's heading and the abort
// frame.
TEST(SignalsDeathTest, AbortDumpsTheAbortingThreadAndExitsWithTwo) {
  EXPECT_EXIT(
      {
        installSignalDispositions();
        std::abort();
      },
      testing::ExitedWithCode(2), "^SIGABRT: [^\n]*\n.*\nthread [0-9]+ \\[[^\n]*\\] \\(received the signal\\):\n"
                                  "(.*\n)?abort\n");
}

}  // namespace
}  // namespace gatehouse::base
