// Canonical header field names: "content-type" becomes "Content-Type".
#pragma once

#include <span>
#include <string_view>

namespace gatehouse::http {

// Rewrites the token `name` in place: the first letter and each letter after "-" upper case, every
// other letter lower case. A name that is not a token is left as it is.
void canonicalizeFieldName(std::span<char> name);

// The same in one pass, for the checks of each request: recases the letters of `name` whether or not it is a
// token, and tells whether it is one. Only for names that are refused when they are not tokens.
[[nodiscard]] bool recaseFieldName(std::span<char> name);

// True when `name` is already in canonical form (or is not a token).
[[nodiscard]] bool isCanonicalFieldName(std::string_view name);

// ASCII case-insensitive equality.
[[nodiscard]] bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace gatehouse::http
