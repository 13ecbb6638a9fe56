// Byte classes of the HTTP grammar as constexpr 256-entry tables, so a check is one load.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace gatehouse::http::detail {

using ByteTable = std::array<bool, 256>;

constexpr bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A table that holds letters and digits (when asked) and the bytes of `extra`.
constexpr ByteTable makeTable(bool alphanumeric, std::string_view extra) {
  ByteTable table{};
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    table[c] = alphanumeric && (isAsciiLetter(byte) || isAsciiDigit(byte));
  }
  for (char c : extra) table[static_cast<unsigned char>(c)] = true;
  return table;
}

// tchar (RFC 9110 section 5.6.2): "!" / "#" / "$" / "%" / "&" / "'" / "*" / "+" / "-" / "." /
// "^" / "_" / "`" / "|" / "~" / DIGIT / ALPHA.
inline constexpr ByteTable TokenChars = makeTable(true, "!#$%&'*+-.^_`|~");

// The bytes a "Host" field value may hold: letters, digits and ! $ % & ' ( ) * + , - . : ; = [ ] _ ~.
inline constexpr ByteTable HostValueChars = makeTable(true, "!$%&'()*+,-.:;=[]_~");

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) (RFC 3986 section 3.1), after the first byte.
inline constexpr ByteTable SchemeChars = makeTable(true, "+-.");

// reg-name = *( unreserved / pct-encoded / sub-delims ) (RFC 3986 section 3.2.2); "%" stands for
// the start of a pct-encoded triple, which is checked apart.
inline constexpr ByteTable RegNameChars = makeTable(true, "-._~!$&'()*+,;=%");

// userinfo and the inside of an IP-literal ("[v6]", IPvFuture, zone ids): reg-name plus ":".
inline constexpr ByteTable UserInfoChars = makeTable(true, "-._~!$&'()*+,;=%:");

// Control bytes (0x00-0x1f) and DEL: never allowed in a request target.
constexpr ByteTable makeControlTable(bool allowTab) {
  ByteTable table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table[0x7f] = true;
  if (allowTab) table['\t'] = false;
  return table;
}
inline constexpr ByteTable ControlChars = makeControlTable(false);
// What a field value may not hold: control bytes other than HTAB, and DEL (RFC 9110 section 5.5).
inline constexpr ByteTable FieldValueForbidden = makeControlTable(true);

// Hex digit values, -1 for a byte that is not one.
constexpr std::array<std::int8_t, 256> makeHexTable() {
  std::array<std::int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = -1;
  for (int c = 0; c < 10; ++c) table['0' + c] = static_cast<std::int8_t>(c);
  for (int c = 0; c < 6; ++c) {
    table['a' + c] = static_cast<std::int8_t>(10 + c);
    table['A' + c] = static_cast<std::int8_t>(10 + c);
  }
  return table;
}
inline constexpr std::array<std::int8_t, 256> HexValues = makeHexTable();

constexpr bool in(const ByteTable& table, char c) { return table[static_cast<unsigned char>(c)]; }
constexpr int hexValue(char c) { return HexValues[static_cast<unsigned char>(c)]; }

constexpr bool isTokenChar(char c) { return in(TokenChars, c); }
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

// True when every byte of `text` is in `table` (true for an empty text).
constexpr bool allIn(const ByteTable& table, std::string_view text) {
  for (char c : text) {
    if (!in(table, c)) return false;
  }
  return true;
}

// True when some byte of `text` is in `table`.
constexpr bool anyIn(const ByteTable& table, std::string_view text) {
  for (char c : text) {
    if (in(table, c)) return true;
  }
  return false;
}

// True when `text` holds a control byte (below 0x20) or DEL, HTAB excepted when `allowTab`.
// Field values make up most of a head, so this tests eight bytes at a time: a word is only looked
// at byte by byte when it may hold such a byte ("has a byte less than n" and "has a zero byte" are
// the classic exact word tests for any n <= 128).
inline bool holdsControlByte(std::string_view text, bool allowTab) {
  constexpr std::uint64_t Ones = 0x0101010101010101u;
  constexpr std::uint64_t High = 0x8080808080808080u;
  const ByteTable& forbidden = allowTab ? FieldValueForbidden : ControlChars;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    const std::uint64_t belowSpace = (word - Ones * 0x20) & ~word & High;
    const std::uint64_t delta = word ^ (Ones * 0x7f);
    const std::uint64_t del = (delta - Ones) & ~delta & High;
    if ((belowSpace | del) != 0 && anyIn(forbidden, text.substr(at, 8))) return true;
  }
  return anyIn(forbidden, text.substr(at));
}

constexpr bool isToken(std::string_view text) { return !text.empty() && allIn(TokenChars, text); }

}  // namespace gatehouse::http::detail
