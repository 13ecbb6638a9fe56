// Tests that a failure's trace starts at the function that raised it, at every optimisation level.
#include "base/failure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gatehouse::base {
namespace {

[[gnu::noinline]] void raiseFailure() { throw Failure("raised here"); }

[[gnu::noinline]] void callsRaiser() {
  raiseFailure();
  asm volatile("");  // keeps the call from becoming a tail call, so this frame stays on the stack
}

TEST(Failure, TraceStartsAtTheRaisingFunction) {
  try {
    callsRaiser();
    FAIL() << "no failure was raised";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "raised here");
    EXPECT_STREQ(failure.what(), "raised here");
    std::vector<Frame> frames = symbolize(failure.trace());
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].function, "gatehouse::base::(anonymous namespace)::raiseFailure()");
    EXPECT_TRUE(frames[0].file.ends_with("tests/unit/base/failure_test.cpp")) << frames[0].file;
    EXPECT_EQ(frames[1].function, "gatehouse::base::(anonymous namespace)::callsRaiser()");
  }
}

}  // namespace
}  // namespace gatehouse::base
