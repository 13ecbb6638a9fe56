// UTF-8 decoding and encoding, and the printable test, shared by the lexer, printf and the escapers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gatehouse::tmpl::detail {

// One decoded UTF-8 sequence. An invalid or truncated sequence, or a position at the end of the
// text, decodes as one byte with `valid` false and `value` U+FFFD.
struct CodePoint {
  char32_t value;
  std::size_t length;
  bool valid;
};

[[nodiscard]] CodePoint decodeUtf8(std::string_view text, std::size_t at);

// Appends the UTF-8 form of `value` (U+FFFD for surrogates and values past U+10FFFF).
void appendUtf8(std::string& out, char32_t value);

// Graphic characters (letters, marks, numbers, punctuation, symbols) and the ASCII space: the
// characters that are written as themselves rather than as an escape.
[[nodiscard]] bool isPrintableCodePoint(char32_t value);

}  // namespace gatehouse::tmpl::detail
