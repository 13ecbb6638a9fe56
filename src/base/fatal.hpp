// The fatal report: how a start-up failure that nothing can recover from ends the process.
#pragma once

#include <string_view>

namespace gatehouse::base {

// Writes "fatal: " + errorText, an empty line and the calling stack to standard error in one write,
// then ends the process with exit status 2 without running exit handlers.
[[noreturn]] void fatal(std::string_view errorText);

}  // namespace gatehouse::base
