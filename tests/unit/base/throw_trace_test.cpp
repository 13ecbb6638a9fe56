// Tests that every C++ throw leaves the thrower's call stack for the handler that catches it.
#include "base/throw_trace.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace gatehouse::base {
namespace {

// The address range of a small non-inlined function, to recognise its frame among the pcs.
constexpr std::uintptr_t FunctionSpan = 512;

// Kept out of line so that the throw happens in a frame of its own. If the compiler inlined it,
// pcs[0] would fall inside the test body and isIn could not match it to this function's address.
[[gnu::noinline]] void throwRuntimeError() { throw std::runtime_error("raised here"); }
[[gnu::noinline]] void throwInt() { throw 7; }

// The range is half open: a pc equal to start matches, one equal to start + 512 does not. A traced
// pc points somewhere into the body, not at the entry, so equality would not do.
bool isIn(std::uintptr_t pc, void (*function)()) {
  const auto start = reinterpret_cast<std::uintptr_t>(function);
  return pc >= start && pc < start + FunctionSpan;
}

TEST(ThrownTrace, InnermostFrameIsTheThrowerNotTheRuntime) {
  try {
    throwRuntimeError();
  } catch (const std::exception& e) {
    // The cast to const void* gives the address of the complete object, whichever base class the
    // handler names, and typeid(e) gives its dynamic type, here std::runtime_error. Both then
    // describe the object that was thrown.
    StackTrace trace = thrownTrace(dynamic_cast<const void*>(&e), typeid(e));
    ASSERT_GE(trace.pcs.size(), 2u);
    EXPECT_TRUE(isIn(trace.pcs[0], &throwRuntimeError));
  }
}

TEST(ThrownTrace, HandlerWithoutTheObjectMatchesByType) {
  try {
    throwInt();
  } catch (...) {
    StackTrace trace = thrownTrace(nullptr, typeid(int));
    ASSERT_FALSE(trace.pcs.empty());
    EXPECT_TRUE(isIn(trace.pcs[0], &throwInt));
  }
}

TEST(ThrownTrace, AThrowCaughtDuringUnwindingLeavesTheOuterRecord) {
  struct ThrowsWhileDestroyed {
    ~ThrowsWhileDestroyed() {
      try {
        throw std::logic_error("inner");
      } catch (const std::logic_error&) {
      }
    }
  };
  try {
    // Built before the throw, so its destructor runs while the outer exception unwinds, before the
    // handler is entered. The inner exception is caught within that destructor; letting it escape
    // would end the program through std::terminate.
    ThrowsWhileDestroyed guard;
    throwRuntimeError();
  } catch (const std::runtime_error& e) {
    StackTrace trace = thrownTrace(dynamic_cast<const void*>(&e), typeid(e));
    ASSERT_FALSE(trace.pcs.empty());
    EXPECT_TRUE(isIn(trace.pcs[0], &throwRuntimeError));
  }
}

TEST(ThrownTrace, UnknownObjectOrTypeGivesNoTrace) {
  try {
    throwRuntimeError();
  } catch (const std::exception& e) {
    int other = 0;
    // One key is wrong at a time: first a foreign address with the right type, then the right
    // address with a foreign type.
    EXPECT_TRUE(thrownTrace(&other, typeid(e)).pcs.empty());
    EXPECT_TRUE(thrownTrace(dynamic_cast<const void*>(&e), typeid(double)).pcs.empty());
  }
}

TEST(ThrownTrace, RecordsBelongToTheirThread) {
  std::runtime_error* caughtHere = nullptr;
  try {
    throwRuntimeError();
  } catch (std::runtime_error& e) {
    caughtHere = &e;
    // The join inside the handler keeps e alive while the other thread uses it. The same query
    // succeeds on the throwing thread right after, so the empty result comes from the thread
    // alone.
    std::thread([&] { EXPECT_TRUE(thrownTrace(caughtHere, typeid(e)).pcs.empty()); }).join();
    EXPECT_FALSE(thrownTrace(caughtHere, typeid(e)).pcs.empty());
  }
}

}  // namespace
}  // namespace gatehouse::base
