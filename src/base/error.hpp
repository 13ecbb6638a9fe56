// Error values returned by our own steps; the message is the text the operator or client reads.
#pragma once

#include <string>
#include <utility>

namespace gatehouse::base {

struct Error {
  std::string message;

  explicit Error(std::string text) : message(std::move(text)) {}
};

}  // namespace gatehouse::base
