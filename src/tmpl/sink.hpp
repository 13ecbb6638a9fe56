// Where an executed template writes its output.
#pragma once

#include <string_view>

namespace gatehouse::tmpl {

class Sink {
 public:
  virtual ~Sink() = default;
  // Receives the next chunk of output, in order. Never called with empty bytes. May throw (for
  // example when the client connection broke); the engine lets the exception pass.
  virtual void write(std::string_view bytes) = 0;
};

}  // namespace gatehouse::tmpl
