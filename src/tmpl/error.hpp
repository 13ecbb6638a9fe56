// Error values of the template engine: what went wrong and the text the operator reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace gatehouse::tmpl {

struct Error {
  enum class Kind : std::uint8_t {
    Parse,      // template text that does not parse, or a parse after the set was frozen
    Undefined,  // a name that the set does not hold (or holds without a body)
    Prepare,    // contextual escaping found no safe way to print the template
    Exec,       // evaluation failed while the template ran
    Load,       // a template file could not be selected, opened or read
  };

  Kind kind;
  std::string message;  // complete text, "template: ..." or the system's "open PATH: REASON"
};

}  // namespace gatehouse::tmpl
