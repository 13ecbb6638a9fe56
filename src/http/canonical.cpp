// Canonical header field names.
#include "http/canonical.hpp"

#include <array>

#include "http/detail/char_class.hpp"

namespace gatehouse::http {
namespace {

// Plain ASCII arithmetic, independent of the locale: bytes outside A-Z, those above 0x7F included,
// come back unchanged.
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

using CaseTable = std::array<char, 256>;

// Evaluated at compile time for both tables below, so recasing a byte at run time is one lookup.
constexpr CaseTable makeCaseTable(char (*convert)(char)) {
  CaseTable table{};
  for (int c = 0; c < 256; ++c) table[c] = convert(static_cast<char>(c));
  return table;
}
constexpr CaseTable UpperCase = makeCaseTable(upper);
constexpr CaseTable LowerCase = makeCaseTable(lower);

// The canonical form of a byte: upper case at the start of the name and after "-".
char canonicalAt(char c, bool wordStart) {
  // Where char is signed, a byte above 0x7F would index below the table without this cast.
  return (wordStart ? UpperCase : LowerCase)[static_cast<unsigned char>(c)];
}

}  // namespace

bool recaseFieldName(std::span<char> name) {
  // An empty name is no token, so the result starts out false for it.
  bool token = !name.empty();
  bool wordStart = true;
  for (char& c : name) {
    const char received = c;  // "-" is its own canonical form; testing the input keeps the loop short
    token = token && detail::isTokenChar(received);
    c = canonicalAt(received, wordStart);
    wordStart = received == '-';
  }
  return token;
}

void canonicalizeFieldName(std::span<char> name) {
  // The whole name is tested first because recaseFieldName overwrites bytes as it goes and could
  // not restore a non-token.
  if (detail::isToken(std::string_view(name.data(), name.size()))) (void)recaseFieldName(name);
}

bool isCanonicalFieldName(std::string_view name) {
  if (!detail::isToken(name)) return true;
  bool wordStart = true;
  for (char c : name) {
    // For "Content-type" this stops at the "t" after "-", where "T" is expected.
    if (canonicalAt(c, wordStart) != c) return false;
    wordStart = c == '-';
  }
  return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerCase[static_cast<unsigned char>(a[i])] != LowerCase[static_cast<unsigned char>(b[i])]) return false;
  }
  return true;
}

}  // namespace gatehouse::http
