// ANSI colour sequences of the access log, and the one-time decision whether to use them.
#pragma once

#include <string_view>

namespace gatehouse::web::detail {

inline constexpr std::string_view ResetColour = "\x1b[0m";

// The background colour of the status field: green 2xx, white 3xx, yellow 4xx, red otherwise.
std::string_view statusColour(int status);

// The colour of the method field, compared case-sensitively; the reset sequence for other methods.
std::string_view methodColour(std::string_view method);

// Colours are for a person at a terminal: on when standard output is a terminal (tcgetattr on
// descriptor 1 succeeds) and TERM is not exactly "dumb" (unset or empty is not "dumb").
bool shouldColourStdout();

}  // namespace gatehouse::web::detail
