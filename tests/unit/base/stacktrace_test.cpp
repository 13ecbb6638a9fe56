// Tests that captured stacks start at the caller and symbolise to the right function, file and line.
#include "base/stacktrace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gatehouse::base {
namespace {

int captureLine = 0;

[[gnu::noinline]] StackTrace captureHere() {
  captureLine = __LINE__ + 1;
  StackTrace trace = StackTrace::capture();
  asm volatile("");  // keeps the call from becoming a tail call, so this frame stays on the stack
  return trace;
}

[[gnu::noinline]] StackTrace captureSkippingSelf() {
  StackTrace trace = StackTrace::capture(1);
  asm volatile("");
  return trace;
}

[[gnu::noinline]] StackTrace callsSkippingCapture() {
  StackTrace trace = captureSkippingSelf();
  asm volatile("");
  return trace;
}

[[gnu::always_inline]] inline StackTrace captureInlined() { return StackTrace::capture(); }

[[gnu::noinline]] StackTrace callsInlinedCapture() {
  StackTrace trace = captureInlined();
  asm volatile("");
  return trace;
}

TEST(StackTrace, InnermostFrameIsTheCallerWithItsFileAndLine) {
  std::vector<Frame> frames = symbolize(captureHere());
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].function, "gatehouse::base::(anonymous namespace)::captureHere()");
  EXPECT_TRUE(frames[0].file.ends_with("tests/unit/base/stacktrace_test.cpp")) << frames[0].file;
  EXPECT_EQ(frames[0].line, captureLine);
}

TEST(StackTrace, SkipLeavesOutInnerFrames) {
  std::vector<Frame> frames = symbolize(callsSkippingCapture());
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].function, "gatehouse::base::(anonymous namespace)::callsSkippingCapture()");
}

TEST(StackTrace, InlinedCallsExpandToTheirOwnFrames) {
  std::vector<Frame> frames = symbolize(callsInlinedCapture());
  ASSERT_GE(frames.size(), 2u);
  EXPECT_NE(frames[0].function.find("captureInlined"), std::string::npos) << frames[0].function;
  EXPECT_NE(frames[1].function.find("callsInlinedCapture"), std::string::npos) << frames[1].function;
  EXPECT_EQ(frames[0].pc, frames[1].pc);
}

TEST(StackTrace, FormatsOneFunctionLineAndOneLocationLinePerFrame) {
  std::vector<Frame> frames = {
      {0x401000, "/src/a.cpp", 12, "gatehouse::f(int)"},
      {0x402000, "", 0, "g"},
      {0x40abc0, "", 0, ""},
  };
  EXPECT_EQ(formatPlain(frames),
            "gatehouse::f(int)\n\t/src/a.cpp:12\n"
            "g\n\t??:0\n"
            "0x40abc0\n\t??:0\n");
}

}  // namespace
}  // namespace gatehouse::base
