// The call stack at the point where a C++ exception was thrown, for exceptions that carry none.
#pragma once

#include <typeinfo>

#include "base/stacktrace.hpp"

namespace gatehouse::base {

// The stack recorded on this thread when the exception object `object` of type `type` was thrown,
// innermost frame first, with the throw machinery left out. Call it from the handler that caught
// the exception, before anything else is thrown on the thread. `object` may be null when the
// handler cannot name the object (catch (...)); then the most recent throw of `type` is taken.
// Returns an empty trace when no recorded throw matches (say, a nested throw during unwinding
// displaced it).
[[nodiscard]] StackTrace thrownTrace(const void* object, const std::type_info& type);

}  // namespace gatehouse::base
