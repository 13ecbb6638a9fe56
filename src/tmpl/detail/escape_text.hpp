// Byte and code point helpers shared by the context machine and the escapers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tmpl/detail/utf8.hpp"

namespace gatehouse::tmpl::detail {

// The text in double quotes with backslash escapes (base::appendQuoted), cut to `maxCodePoints`
// code points first: the "%q" and "%.32q" of error messages.
[[nodiscard]] std::string quote(std::string_view text, std::size_t maxCodePoints = std::string_view::npos);

// TAB LF FF CR space: white space in HTML and CSS.
[[nodiscard]] constexpr bool isHtmlSpace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
[[nodiscard]] constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
[[nodiscard]] constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
[[nodiscard]] constexpr bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
[[nodiscard]] constexpr char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

[[nodiscard]] std::string lowerAscii(std::string_view text);

// True when `text` starts with `lowerPrefix`, ignoring ASCII case.
[[nodiscard]] bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix);
[[nodiscard]] bool endsWithIgnoringCase(std::string_view text, std::string_view lowerSuffix);

// Unicode letter (categories Lu Ll Lt Lm Lo).
[[nodiscard]] bool isLetter(char32_t value);

}  // namespace gatehouse::tmpl::detail
