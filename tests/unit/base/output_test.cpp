// Tests that records reach their stream whole and that a vanished reader ends the process by SIGPIPE.
#include "base/output.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace gatehouse::base {
namespace {

// Makes standard output (or error) the writing end of a pipe whose reader has already gone.
void pointAtClosedPipe(int stream) {
  int ends[2];
  if (pipe(ends) != 0) _exit(90);
  close(ends[0]);
  dup2(ends[1], stream);
  close(ends[1]);
}

TEST(OutputDeathTest, ClosedReaderEndsTheProcessBySigpipeEvenWhenIgnored) {
  struct Case {
    int stream;
    bool (*write)(std::string_view);
  };
  for (Case row : {Case{STDOUT_FILENO, writeStdout}, Case{STDERR_FILENO, writeStderr}}) {
    EXPECT_EXIT(
        {
          signal(SIGPIPE, SIG_IGN);
          sigset_t blocked;
          sigemptyset(&blocked);
          sigaddset(&blocked, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
          pointAtClosedPipe(row.stream);
          row.write("record\n");
          _exit(0);  // reached only if the write survived
        },
        testing::KilledBySignal(SIGPIPE), "");
  }
}

TEST(OutputDeathTest, LongRecordArrivesWholeThroughShortWrites) {
  // A pipe takes 64 KiB at a time, so a 3 MiB record needs many partial writes.
  EXPECT_EXIT(
      {
        int ends[2];
        if (pipe(ends) != 0) _exit(90);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        std::string record(3 << 20, 'x');
        record.back() = '\n';
        std::size_t received = 0;
        bool intact = true;
        std::thread reader([&] {
          char buffer[65536];
          for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) intact &= buffer[i] == record[received + i];
            received += static_cast<std::size_t>(n);
            if (received == record.size()) break;
          }
        });
        bool written = writeStdout(record);
        reader.join();
        _exit(written && intact && received == record.size() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(OutputDeathTest, NonBlockingStreamStillGetsTheWholeRecord) {
  EXPECT_EXIT(
      {
        int ends[2];
        if (pipe(ends) != 0) _exit(90);
        fcntl(ends[1], F_SETFL, O_NONBLOCK);  // a full pipe now answers EAGAIN instead of waiting
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        std::string record(1 << 20, 'y');
        std::size_t received = 0;
        std::thread reader([&] {
          char buffer[4096];
          for (ssize_t n; received < record.size() && (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
            received += static_cast<std::size_t>(n);
            usleep(50);  // slower than the writer, so the pipe fills up
          }
        });
        bool written = writeStdout(record);
        close(STDOUT_FILENO);  // the reader sees the end even if the record was cut short
        reader.join();
        _exit(written && received == record.size() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Output, FailureOtherThanBrokenPipeIsReported) {
  int saved = dup(STDERR_FILENO);
  int readOnly = open("/dev/null", O_RDONLY);
  dup2(readOnly, STDERR_FILENO);  // writing to a read-only descriptor fails with EBADF
  bool written = writeStderr("lost\n");
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(readOnly);
  EXPECT_FALSE(written);
}

}  // namespace
}  // namespace gatehouse::base
