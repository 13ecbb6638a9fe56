// The exception type for failures raised while a request is handled.
#pragma once

#include <exception>
#include <string>

#include "base/stacktrace.hpp"

namespace gatehouse::base {

// Carries the failure's text and the call stack where it was raised (captured in the constructor,
// symbolised only if a report is written).
class Failure : public std::exception {
 public:
  // The trace starts at the function that raised the failure.
  explicit Failure(std::string message);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const StackTrace& trace() const noexcept { return trace_; }

 private:
  std::string message_;
  StackTrace trace_;
};

}  // namespace gatehouse::base
