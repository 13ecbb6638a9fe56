// UTF-8 decoding and encoding, and the printable test, shared by the lexer, printf and the escapers.
#include "tmpl/detail/utf8.hpp"

#include <utf8proc.h>

namespace gatehouse::tmpl::detail {

// Converts between UTF-8 bytes and code points one at a time, and tells whether a code point
// prints. Decoder and encoder share one valid range: surrogates and values past U+10FFFF become
// U+FFFD on both sides. Bad input is reported in the result with a length of 1, so a caller that
// adds the length moves on even over broken bytes.
CodePoint decodeUtf8(std::string_view text, std::size_t at) {
  constexpr CodePoint Invalid{0xFFFD, 1, false};
  // The end of the text also reports length 1, so callers must check the position before adding
  // it.
  if (at >= text.size()) return Invalid;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // 0xC0 and 0xC1 are excluded because they could only start overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return Invalid;
  }
  // Rejects a truncated sequence before the loop reads its continuation bytes.
  if (at + length > text.size()) return Invalid;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return Invalid;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 (RFC 3629 section 3).
  if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return Invalid;
  return {value, length, true};
}

void appendUtf8(std::string& out, char32_t value) {
  // Replacing first means the branches below see only encodable values; U+FFFD itself takes three
  // bytes.
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = 0xFFFD;
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

bool isPrintableCodePoint(char32_t value) {
  // Space has a separator category, outside the range tested below, so it needs its own case.
  if (value == ' ') return true;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(value));
  // Relies on utf8proc numbering letters, marks, numbers, punctuation and symbols in one run from
  // LU to SO; unassigned lies before it, separators and controls after.
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

}  // namespace gatehouse::tmpl::detail
