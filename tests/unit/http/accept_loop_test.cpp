// The accept loop's back-off and its classification of failures.
#include "http/accept_loop.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "http/server_log.hpp"

namespace gatehouse::http {
namespace {

using std::chrono::milliseconds;

TEST(AcceptBackoff, DelaysDoubleFromFiveMillisecondsToOneSecond) {
  const char* expected[] = {"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms", "1s", "1s", "1s"};
  // Zero stands for no earlier failure and yields the first step, 5ms. Each result is fed back in:
  // 640ms would double to 1280ms but is cut to 1s, and the repeated 1s entries show that the delay
  // then stays there.
  milliseconds delay{0};
  for (const char* text : expected) {
    delay = nextAcceptDelay(delay);
    EXPECT_EQ(formatRetryDelay(delay), text);
  }
}

TEST(AcceptBackoff, TemporaryFailures) {
  // The streamed errno value tells which entry of the list failed.
  for (int error : {EINTR, EMFILE, ENFILE, EAGAIN, ENOBUFS, ENOMEM, ETIMEDOUT, ECONNRESET, ECONNABORTED, EPROTO})
    EXPECT_TRUE(isTemporaryAcceptError(error)) << error;
  for (int error : {EBADF, EINVAL, ENOTSOCK, EFAULT, EPERM})  // the listener itself is broken
    EXPECT_FALSE(isTemporaryAcceptError(error)) << error;
}

}  // namespace
}  // namespace gatehouse::http
