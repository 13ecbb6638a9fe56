// Searches of comma-separated token lists in field values: "Connection", "Expect", "Transfer-Encoding".
#pragma once

#include <string_view>

namespace gatehouse::http {

// True when `value` holds `token`, letter case ignored, standing alone or set off by blanks, tabs
// or commas on both sides: "keep-alive" is in "foo, Keep-Alive" but not in "keep-alived".
[[nodiscard]] bool holdsToken(std::string_view value, std::string_view token);

// "close" in a "Connection" value.
[[nodiscard]] inline bool holdsClose(std::string_view connection) { return holdsToken(connection, "close"); }
// "keep-alive" in a "Connection" value.
[[nodiscard]] inline bool holdsKeepAlive(std::string_view connection) { return holdsToken(connection, "keep-alive"); }
// "100-continue" in an "Expect" value.
[[nodiscard]] inline bool holdsContinue(std::string_view expect) { return holdsToken(expect, "100-continue"); }

// True when a "Transfer-Encoding" value is exactly "chunked" once blanks and tabs around it are
// removed, letter case ignored.
[[nodiscard]] bool isChunkedCoding(std::string_view transferEncoding);

// Removes blanks and tabs at either end.
[[nodiscard]] std::string_view trimBlanks(std::string_view text);

}  // namespace gatehouse::http
