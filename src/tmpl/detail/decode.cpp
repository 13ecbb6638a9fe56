// Decoders for the escaped forms that template text may hold: HTML character references and CSS escapes.
#include "tmpl/detail/decode.hpp"

#include "tmpl/detail/escape_text.hpp"

namespace gatehouse::tmpl::detail {
namespace {

// Turns two escaped notations into plain text: HTML character references and CSS backslash
// escapes. Both public decoders scan alike: they copy up to the next marker, decode there and
// resume after the bytes used. The reference helpers append their result and return the bytes
// used, where 0 promises that nothing was appended, so the caller writes the '&' itself. Numeric
// values become UTF-8 through appendUtf8.
struct NamedReference {
  std::string_view name;
  std::string_view text;
};

// The named references that can change how an attribute value reads (quotes, brackets, URL and
// script punctuation), plus the common ones; names are case-sensitive (WHATWG HTML section 13.5).
constexpr NamedReference NamedReferences[] = {
    {"amp", "&"},    {"lt", "<"},     {"gt", ">"},      {"quot", "\""},   {"apos", "'"},    {"nbsp", "\u00a0"},
    {"sol", "/"},    {"bsol", "\\"},  {"lpar", "("},    {"rpar", ")"},    {"lsqb", "["},    {"rsqb", "]"},
    {"lbrack", "["}, {"rbrack", "]"}, {"lcub", "{"},    {"rcub", "}"},    {"lbrace", "{"},  {"rbrace", "}"},
    {"grave", "`"},  {"num", "#"},    {"quest", "?"},   {"colon", ":"},   {"semi", ";"},    {"equals", "="},
    {"excl", "!"},   {"percnt", "%"}, {"dollar", "$"},  {"ast", "*"},     {"plus", "+"},    {"comma", ","},
    {"period", "."}, {"lowbar", "_"}, {"verbar", "|"},  {"vert", "|"},    {"Hat", "^"},     {"Tab", "\t"},
    {"NewLine", "\n"},
};

// Legacy references that browsers also decode without the ";".
constexpr NamedReference LegacyReferences[] = {{"quot", "\""}, {"amp", "&"}, {"lt", "<"}, {"gt", ">"}};

// Passed for a numeric reference to 0, which appendUtf8 would otherwise encode as a NUL byte.
constexpr char32_t Replacement = 0xFFFD;

// Expects a hex digit, which the callers test first; 'F' is lowered to 'f' and gives 102 - 97 + 10
// = 15.
unsigned hexValue(char c) {
  if (isAsciiDigit(c)) return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>(lowerAscii(c) - 'a' + 10);
}

// Decodes "&#..." at `at` (which holds '&'); returns the bytes used, 0 when it is no reference.
std::size_t decodeNumericReference(std::string_view text, std::size_t at, std::string& out) {
  // Steps over "&#"; the caller has already seen the '#', so pos is at most the text size.
  std::size_t pos = at + 2;
  const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
  if (hex) ++pos;
  const std::size_t digitsStart = pos;
  char32_t value = 0;
  for (; pos < text.size() && (hex ? isHexDigit(text[pos]) : isAsciiDigit(text[pos])); ++pos) {
    value = value * (hex ? 16 : 10) + hexValue(text[pos]);
    // With this clamp the largest product is 0x110000 * 16, so 32 bits cannot wrap back to a valid
    // value.
    if (value > 0x10FFFF) value = 0x110000;  // stays out of range however many digits follow
  }
  // "&#;" and "&#x;" hold no digits and stay as written.
  if (pos == digitsStart) return 0;
  if (pos < text.size() && text[pos] == ';') ++pos;
  appendUtf8(out, value == 0 ? Replacement : value);  // appendUtf8 replaces surrogates and > U+10FFFF
  return pos - at;
}

std::size_t decodeNamedReference(std::string_view text, std::size_t at, std::string& out) {
  std::size_t end = at + 1;
  while (end < text.size() && isAsciiAlnum(text[end])) ++end;
  const std::string_view name = text.substr(at + 1, end - at - 1);
  // The full list goes first so that "&lt;" uses all 4 bytes; the legacy match would use 3 and
  // leave the ';' in the output.
  if (end < text.size() && text[end] == ';') {
    for (const auto& reference : NamedReferences) {
      if (reference.name == name) {
        out += reference.text;
        return end + 1 - at;
      }
    }
  }
  for (const auto& reference : LegacyReferences) {
    // A prefix is enough: "&ltx" uses 3 bytes and leaves the x to be copied. An empty name, as in
    // "& ", matches nothing.
    if (name.starts_with(reference.name)) {
      out += reference.text;
      return reference.name.size() + 1;
    }
  }
  return 0;
}

}  // namespace

std::string decodeCharacterReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t amp = text.find('&', at);
    out.append(text.substr(at, amp == std::string_view::npos ? text.size() - at : amp - at));
    if (amp == std::string_view::npos) break;
    const bool numeric = amp + 1 < text.size() && text[amp + 1] == '#';
    const std::size_t used = numeric ? decodeNumericReference(text, amp, out) : decodeNamedReference(text, amp, out);
    if (used == 0) out += '&';
    // Stepping one byte past an undecoded '&' keeps the loop moving. Decoded text is not scanned
    // again, so "&amp;lt;" gives "&lt;".
    at = amp + (used == 0 ? 1 : used);
  }
  return out;
}

// "\41 b" gives "Ab": 0x41 is 'A' and the space only ends the digits. Without it, "\41b" reads as
// the single value 0x41B.
std::string decodeCss(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t slash = text.find('\\', at);
    out.append(text.substr(at, slash == std::string_view::npos ? text.size() - at : slash - at));
    if (slash == std::string_view::npos || slash + 1 == text.size()) break;
    std::size_t pos = slash + 1;
    std::size_t digits = 0;
    while (digits < 6 && pos + digits < text.size() && isHexDigit(text[pos + digits])) ++digits;
    if (digits == 0) {
      // An invalid byte has length 1, so it is copied unchanged and the scan advances. A second
      // backslash is consumed here and starts no escape of its own.
      const std::size_t length = decodeUtf8(text, pos).length;
      out.append(text.substr(pos, length));
      at = pos + length;
      continue;
    }
    char32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 16 + hexValue(text[pos + i]);
    // Six digits can reach 0xFFFFFF; without the last one the value is at most 0xFFFFF. "\110000"
    // gives U+11000, and its final '0' stays as text.
    if (value > 0x10FFFF) {
      value /= 16;
      --digits;
    }
    appendUtf8(out, value);
    pos += digits;
    // Tested before the single space, because CR alone also counts as one and would leave the LF
    // in the output.
    if (text.substr(pos).starts_with("\r\n")) {
      pos += 2;
    } else if (pos < text.size() && isHtmlSpace(text[pos])) {
      ++pos;
    }
    at = pos;
  }
  return out;
}

}  // namespace gatehouse::tmpl::detail
