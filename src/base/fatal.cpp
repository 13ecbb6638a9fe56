// The fatal report: the error, an empty line, the stack of the failing flow; then exit status 2.
#include "base/fatal.hpp"

#include <string>

#include <unistd.h>

#include "base/output.hpp"
#include "base/stacktrace.hpp"

namespace gatehouse::base {

void fatal(std::string_view errorText) {
  std::string report = "fatal: ";
  report.append(errorText);
  report.append("\n\n");
  report.append(formatPlain(symbolize(StackTrace::capture(1))));
  writeStderr(report);
  // No exit handlers or static destructors: other threads may still use what they would tear down.
  _exit(2);
}

}  // namespace gatehouse::base
