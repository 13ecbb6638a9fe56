// Stack capture with the unwinder, symbolisation from the binary's debug information via libbacktrace.
#include "base/stacktrace.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <unwind.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace gatehouse::base {
namespace {

constexpr std::size_t MaxFrames = 128;

// The state of one walk; it lives on the walker's stack, so a walk allocates nothing.
struct Walk {
  std::uintptr_t* out;
  std::size_t capacity;
  std::size_t count;
  int toSkip;
};

// Stores one frame's code address. A return address points after its call instruction; moving it
// back by one makes the lookup find the line of the call, not whatever follows it. A signal
// frame's pc is the interrupted instruction itself, and the unwinder says so.
_Unwind_Reason_Code storeFrame(_Unwind_Context* context, void* argument) {
  auto& walk = *static_cast<Walk*>(argument);
  int beforeInstruction = 0;
  std::uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
  if (pc == 0) return _URC_END_OF_STACK;
  if (walk.toSkip > 0) {
    --walk.toSkip;
    return _URC_NO_REASON;
  }
  if (beforeInstruction == 0) --pc;
  walk.out[walk.count++] = pc;
  return walk.count == walk.capacity ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// Reading the debug information fails only when the binary has none; frames then stay unnamed.
void ignoreError(void*, const char*, int) {}

// One state for the process, created on first use; libbacktrace makes it safe across threads.
backtrace_state* debugInfo() {
  static backtrace_state* const state = backtrace_create_state(nullptr, /*threaded=*/1, ignoreError, nullptr);
  return state;
}

struct Lookup {
  std::vector<Frame>* frames;
};

// Called once per frame at pc, innermost inlined call first, ending with the real function.
int addFrame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto& lookup = *static_cast<Lookup*>(data);
  lookup.frames->push_back(Frame{pc, file != nullptr ? file : "", file != nullptr ? line : 0, demangle(function)});
  return 0;
}

// Names the function after the symbol that holds its address, when there is one.
void nameFromSymbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  if (symbol != nullptr) *static_cast<std::string*>(data) = demangle(symbol);
}

}  // namespace

// Not inlined, so that the frame always left out below is this function's own.
[[gnu::noinline]] std::size_t captureFrames(std::uintptr_t* out, std::size_t capacity, int skip) {
  if (capacity == 0) return 0;
  Walk walk{out, capacity, 0, 1 + (skip > 0 ? skip : 0)};
  _Unwind_Backtrace(storeFrame, &walk);
  return walk.count;
}

// Not inlined, so that the frame left out below is always this function's own.
[[gnu::noinline]] StackTrace StackTrace::capture(int skip) {
  std::uintptr_t pcs[MaxFrames];
  const std::size_t count = captureFrames(pcs, MaxFrames, 1 + (skip > 0 ? skip : 0));
  return StackTrace{{pcs, pcs + count}};
}

std::vector<Frame> symbolize(const StackTrace& trace) {
  std::vector<Frame> frames;
  frames.reserve(trace.pcs.size());
  backtrace_state* state = debugInfo();
  for (std::uintptr_t pc : trace.pcs) {
    std::size_t first = frames.size();
    Lookup lookup{&frames};
    if (state != nullptr) backtrace_pcinfo(state, pc, addFrame, ignoreError, &lookup);
    if (frames.size() == first) frames.push_back(Frame{pc, "", 0, ""});
    // The debug information names a function without its scope or parameters; the symbol table's
    // mangled name has both, and it names the real (not inlined) function at pc.
    if (std::string name = functionNameAt(pc); !name.empty()) frames.back().function = std::move(name);
  }
  return frames;
}

std::string formatPlain(const std::vector<Frame>& frames) {
  std::string out;
  for (const Frame& frame : frames) {
    auto sink = std::back_inserter(out);
    if (frame.function.empty())
      fmt::format_to(sink, "0x{:x}\n", frame.pc);
    else
      fmt::format_to(sink, "{}\n", frame.function);
    if (frame.file.empty())
      fmt::format_to(sink, "\t??:0\n");
    else
      fmt::format_to(sink, "\t{}:{}\n", frame.file, frame.line);
  }
  return out;
}

std::string demangle(const char* name) {
  if (name == nullptr) return {};
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return name;
  std::string result{readable};
  std::free(readable);
  return result;
}

std::string functionNameAt(std::uintptr_t address) {
  std::string name;
  if (backtrace_state* state = debugInfo()) backtrace_syminfo(state, address, nameFromSymbol, ignoreError, &name);
  return name;
}

}  // namespace gatehouse::base
