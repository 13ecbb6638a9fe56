// Escaping of arbitrary bytes for log lines: strict UTF-8 decoding and a Unicode printable test.
#include "base/quote.hpp"

#include <cstddef>
#include <cstdint>

#include <utf8proc.h>

#include "base/hex.hpp"

namespace gatehouse::base {
namespace {

// A decoded character and the number of bytes it took; length 0 when the bytes at the cursor do
// not form a valid sequence.
struct Decoded {
  char32_t codePoint = 0;
  std::size_t length = 0;
};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The well-formed byte sequences of RFC 3629, section 4, by lead byte: the sequence length and
// the range of the second byte; the remaining bytes are plain continuation bytes.
struct LeadRule {
  std::size_t length = 0;  // 0: the byte starts no multi-byte sequence
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
};

LeadRule leadRule(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};  // C0 and C1 would only be overlong
  if (lead == 0xE0) return {3, 0xA0, 0xBF};                  // lower seconds: overlong forms
  if (lead == 0xED) return {3, 0x80, 0x9F};                  // higher seconds: surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};                  // lower seconds: overlong forms
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};                  // higher seconds: above U+10FFFF
  return {};                                                 // continuation bytes, F5 to FF
}

// Decodes the multi-byte sequence at the start of `text`; length 0 when it is not well formed.
Decoded decodeMultiByte(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const LeadRule rule = leadRule(lead);
  if (rule.length == 0 || text.size() < rule.length) return {};
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < rule.secondLow || second > rule.secondHigh) return {};
  char32_t codePoint = lead & (0x7F >> rule.length);
  for (std::size_t i = 1; i < rule.length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuation(byte)) return {};
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  return {codePoint, rule.length};
}

// Letters, marks, numbers, punctuation and symbols print; separators, controls, format,
// private-use, surrogate and unassigned characters do not (the ASCII space is handled by the caller).
bool isPrintable(char32_t codePoint) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(codePoint))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

// Appends a backslash, the marker letter and `digits` lower-case hex digits of `value`.
void appendHexEscape(std::string& out, char marker, std::uint32_t value, int digits) {
  out += '\\';
  out += marker;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += LowerHexDigits[(value >> shift) & 0xF];
}

bool isPlainAscii(unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\'; }

// Escapes an ASCII byte that isPlainAscii rejects: the quote, the backslash, a control or DEL.
void appendAsciiEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: appendHexEscape(out, 'x', byte, 2); return;
  }
}

// Escapes the non-ASCII character or invalid byte at the start of `rest`; returns the bytes used.
std::size_t appendNonAscii(std::string& out, std::string_view rest) {
  const Decoded decoded = decodeMultiByte(rest);
  if (decoded.length == 0) {
    appendHexEscape(out, 'x', static_cast<unsigned char>(rest[0]), 2);
    return 1;
  }
  if (isPrintable(decoded.codePoint)) out.append(rest.substr(0, decoded.length));
  else if (decoded.codePoint < 0x10000) appendHexEscape(out, 'u', decoded.codePoint, 4);
  else appendHexEscape(out, 'U', decoded.codePoint, 8);
  return decoded.length;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Copy the run of plain printable ASCII in one piece: paths are almost entirely that.
    std::size_t runEnd = at;
    while (runEnd < text.size() && isPlainAscii(static_cast<unsigned char>(text[runEnd]))) ++runEnd;
    out.append(text.substr(at, runEnd - at));
    at = runEnd;
    if (at == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      appendAsciiEscape(out, byte);
      ++at;
    } else {
      at += appendNonAscii(out, text.substr(at));
    }
  }
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  appendEscaped(out, text);
  out += '"';
}

}  // namespace gatehouse::base
