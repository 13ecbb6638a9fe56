// Capturing the program counters of the running thread, and turning them into source locations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gatehouse::base {

// Writes the calling thread's code addresses into `out`, innermost first, leaving out `skip`
// innermost frames besides captureFrames itself; returns how many it wrote, at most `capacity`.
// It allocates nothing and takes no lock of ours, so a signal handler or the throw hook may call
// it once the unwinder's tables are loaded (the first unwind of a process loads them).
std::size_t captureFrames(std::uintptr_t* out, std::size_t capacity, int skip);

// The return addresses of a call stack, innermost first; cheap to capture, symbolised on demand.
struct StackTrace {
  std::vector<std::uintptr_t> pcs;

  // Captures the calling thread's stack, leaving out `skip` innermost frames besides capture itself.
  static StackTrace capture(int skip = 0);
};

// One symbolised frame; file is empty and line 0 when the debug information has none.
struct Frame {
  std::uintptr_t pc = 0;
  std::string file;
  int line = 0;
  std::string function;  // demangled, e.g. "gatehouse::serveLoginPage(gatehouse::web::Context&)"
};

// Symbolises every pc from the binary's debug information (inlined calls expand to several frames).
std::vector<Frame> symbolize(const StackTrace& trace);

// A plain multi-line text of the frames: "function\n\tfile:line\n" per frame.
std::string formatPlain(const std::vector<Frame>& frames);

// The readable form of a mangled C++ symbol or type name (such as std::type_info::name()); the
// name unchanged when it is not a mangled name, and empty for a null pointer.
std::string demangle(const char* name);

// The demangled name of the function whose code holds `address`, from the binary's symbol table,
// e.g. "gatehouse::serveHealth(gatehouse::web::Context&)"; empty when the symbol table has none.
std::string functionNameAt(std::uintptr_t address);

}  // namespace gatehouse::base
