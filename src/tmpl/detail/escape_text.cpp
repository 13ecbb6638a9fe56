// Byte and code point helpers shared by the context machine and the escapers.
#include "tmpl/detail/escape_text.hpp"

#include <utf8proc.h>

#include "base/quote.hpp"

namespace gatehouse::tmpl::detail {

// Serves error messages and matching with length-limited quoting, ASCII-only case folding and a
// Unicode letter test. Quoting measures its limit in code points, while the comparisons work on
// bytes and build on each other, the suffix test calling the prefix test on the tail.
std::string quote(std::string_view text, std::size_t maxCodePoints) {
  std::size_t end = 0;
  // An invalid byte counts as one code point of length 1, so end advances each turn and the cut
  // never splits a valid sequence.
  for (std::size_t count = 0; end < text.size() && count < maxCodePoints; ++count) end += decodeUtf8(text, end).length;
  std::string out;
  base::appendQuoted(out, text.substr(0, end));
  return out;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

// Only text is folded, so an upper-case letter in lowerPrefix never matches. An empty prefix
// matches any text.
bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (lowerAscii(text[i]) != lowerPrefix[i]) return false;
  }
  return true;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view lowerSuffix) {
  // The size test must come first, as the unsigned subtraction would wrap for a shorter text.
  return text.size() >= lowerSuffix.size() &&
         startsWithIgnoringCase(text.substr(text.size() - lowerSuffix.size()), lowerSuffix);
}

bool isLetter(char32_t value) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(value))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: return true;
    default: return false;
  }
}

}  // namespace gatehouse::tmpl::detail
