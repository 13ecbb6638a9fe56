// The `printf` built-in: directives with flags, width, precision and verbs over template values.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace gatehouse::tmpl {

// Appends `format` with each directive replaced by the formatted argument. Problems are written
// into the output, never raised: "%!d(string=x)", "%!s(MISSING)", "%!(EXTRA int=1)", "%!(NOVERB)".
void appendFormatted(std::string& out, std::string_view format, std::span<const Value> args);

}  // namespace gatehouse::tmpl
