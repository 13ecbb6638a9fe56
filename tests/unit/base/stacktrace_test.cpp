// Tests that captured stacks start at the caller and symbolise to the right function, file and line.
#include "base/stacktrace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <typeinfo>
#include <vector>

namespace gatehouse::base {
namespace {

// Captures stacks from small helper functions and checks which function, file and line the frames
// resolve to. The helpers are kept out of line, apart from one forced inline, because the expected
// results depend on which functions own a stack frame. StackTrace::capture and the lower-level
// captureFrames are tested separately, the latter with marker values that reveal writes past the
// capacity. symbolize turns addresses into frames, and the demangling and formatting tests need no
// capture at all.
int captureLine = 0;

[[gnu::noinline]] StackTrace captureHere() {
  // Records the line of the capture below, which must therefore stay on the very next line; the
  // frame's line number is compared with it.
  captureLine = __LINE__ + 1;
  StackTrace trace = StackTrace::capture();
  asm volatile("");  // keeps the call from becoming a tail call, so this frame stays on the stack
  return trace;
}

// Skipping one frame leaves out this function, so the trace should begin at whoever called it.
[[gnu::noinline]] StackTrace captureSkippingSelf() {
  StackTrace trace = StackTrace::capture(1);
  asm volatile("");
  return trace;
}

// The extra level gives the skipping capture a known caller; this function is the expected
// innermost frame.
[[gnu::noinline]] StackTrace callsSkippingCapture() {
  StackTrace trace = captureSkippingSelf();
  asm volatile("");
  return trace;
}

// Forced inline, so it has no stack frame of its own and its name can come only from debug
// information.
[[gnu::always_inline]] inline StackTrace captureInlined() { return StackTrace::capture(); }

// The one real frame for the inlined call: a single address here stands for two functions.
[[gnu::noinline]] StackTrace callsInlinedCapture() {
  StackTrace trace = captureInlined();
  asm volatile("");
  return trace;
}

// Fills a buffer with a marker, captures into its first `capacity` slots, and says how many were
// written; the slots after them must keep the marker.
struct Captured {
  // A slot still holding this value counts as unwritten.
  static constexpr std::uintptr_t Marker = 0xdeadbeef;
  std::uintptr_t pcs[8];
  std::size_t count = 0;
};

// The whole array is filled beforehand, so slots beyond the returned count can be checked too. The
// capacity must not exceed the eight slots.
[[gnu::noinline]] Captured captureFramesHere(std::size_t capacity, int skip) {
  Captured captured;
  std::fill(std::begin(captured.pcs), std::end(captured.pcs), Captured::Marker);
  captured.count = captureFrames(captured.pcs, capacity, skip);
  asm volatile("");
  return captured;
}

// With skip 1 the helper's own frame drops out and this function should come first.
[[gnu::noinline]] Captured callsCaptureFramesSkippingOne() {
  Captured captured = captureFramesHere(8, 1);
  asm volatile("");
  return captured;
}

// Serves only as an address to look up; noinline and the empty asm keep a real body.
[[gnu::noinline]] void namedFunction(int) { asm volatile(""); }

// One address may expand to several frames through inlining; the first is the innermost. An
// address without frames gives an empty name.
std::string innermostFunction(std::uintptr_t pc) {
  std::vector<Frame> frames = symbolize(StackTrace{{pc}});
  return frames.empty() ? "" : frames[0].function;
}

// Two frames are required for skip 0, the helper and its caller, but one is enough once the helper
// is skipped.
TEST(CaptureFrames, StartsAtTheCallerAndSkipsFramesAboveIt) {
  Captured own = captureFramesHere(8, 0);
  ASSERT_GE(own.count, 2u);
  // The parameter reads "unsigned long" because that is the type behind std::size_t on this
  // platform.
  EXPECT_EQ(innermostFunction(own.pcs[0]), "gatehouse::base::(anonymous namespace)::captureFramesHere(unsigned long, int)");
  Captured skipped = callsCaptureFramesSkippingOne();
  ASSERT_GE(skipped.count, 1u);
  EXPECT_EQ(innermostFunction(skipped.pcs[0]),
            "gatehouse::base::(anonymous namespace)::callsCaptureFramesSkippingOne()");
}

// The stack is deeper than two frames, so the capacity decides the count. With capacity 2, slots 2
// to 7 must still hold the marker; with 0, all eight must.
TEST(CaptureFrames, WritesNoMoreThanTheCapacity) {
  for (std::size_t capacity : {0u, 1u, 2u}) {
    Captured captured = captureFramesHere(capacity, 0);
    EXPECT_EQ(captured.count, capacity);
    for (std::size_t slot = capacity; slot < std::size(captured.pcs); ++slot)
      EXPECT_EQ(captured.pcs[slot], Captured::Marker) << "capacity " << capacity << ", slot " << slot;
  }
}

// Looks up both a function's first address and one from the middle of a body, so a lookup that
// matched only exact starts would fail.
TEST(FunctionNameAt, NamesTheFunctionHoldingAnAddressWithItsScopeAndParameters) {
  const auto start = reinterpret_cast<std::uintptr_t>(&namedFunction);
  EXPECT_EQ(functionNameAt(start), "gatehouse::base::(anonymous namespace)::namedFunction(int)");
  const std::uintptr_t inside = captureFramesHere(1, 0).pcs[0];  // a call inside the function's body
  EXPECT_EQ(functionNameAt(inside), "gatehouse::base::(anonymous namespace)::captureFramesHere(unsigned long, int)");
  EXPECT_EQ(functionNameAt(0), "");  // no symbol holds the null page
}

TEST(Demangle, ReadableNamesForSymbolsAndTypes) {
  struct Row {
    const char* name;
    std::string readable;
  };
  // The typeid rows take their mangled names from the compiler itself, while the others are
  // spelled out.
  const Row rows[] = {
      {"_ZN9gatehouse11serveHealthERNS_3web7ContextE", "gatehouse::serveHealth(gatehouse::web::Context&)"},
      {"_ZNSt13runtime_errorD1Ev",                     "std::runtime_error::~runtime_error()"},
      {typeid(int).name(),                             "int"},
      {typeid(std::vector<int>).name(),                "std::vector<int, std::allocator<int> >"},
      {"not a mangled name",                           "not a mangled name"},  // left as it is
      {"_Z",                                           "_Z"},                  // a mangled name cut short
      {"",                                             ""},
      {nullptr,                                        ""},
  };
  for (const Row& row : rows) EXPECT_EQ(demangle(row.name), row.readable) << (row.name ? row.name : "null");
}

TEST(StackTrace, InnermostFrameIsTheCallerWithItsFileAndLine) {
  // captureHere runs first and sets captureLine, which is read only further down.
  std::vector<Frame> frames = symbolize(captureHere());
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].function, "gatehouse::base::(anonymous namespace)::captureHere()");
  EXPECT_TRUE(frames[0].file.ends_with("tests/unit/base/stacktrace_test.cpp")) << frames[0].file;
  // The line must be that of the capture call itself, although execution resumes after it.
  EXPECT_EQ(frames[0].line, captureLine);
}

TEST(StackTrace, SkipLeavesOutInnerFrames) {
  std::vector<Frame> frames = symbolize(callsSkippingCapture());
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].function, "gatehouse::base::(anonymous namespace)::callsSkippingCapture()");
}

// The inlined function comes first and the function it was inlined into second.
TEST(StackTrace, InlinedCallsExpandToTheirOwnFrames) {
  std::vector<Frame> frames = symbolize(callsInlinedCapture());
  ASSERT_GE(frames.size(), 2u);
  EXPECT_NE(frames[0].function.find("captureInlined"), std::string::npos) << frames[0].function;
  EXPECT_NE(frames[1].function.find("callsInlinedCapture"), std::string::npos) << frames[1].function;
  // Equal addresses prove that both frames came from one captured entry.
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
