// Capturing the program counters of the running thread, and turning them into source locations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gatehouse::base {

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

}  // namespace gatehouse::base
