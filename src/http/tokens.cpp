// Token-list searches in field values.
#include "http/tokens.hpp"

#include "http/canonical.hpp"
#include "http/detail/char_class.hpp"

namespace gatehouse::http {
namespace {

// Field values are matched in place through views: holdsToken steps over separators from one run
// of other bytes to the next, while isChunkedCoding trims the ends and compares all that is left.
constexpr bool isListSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

}  // namespace

bool holdsToken(std::string_view value, std::string_view token) {
  std::size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && isListSeparator(value[at])) ++at;
    std::size_t end = at;
    while (end < value.size() && !isListSeparator(value[end])) ++end;
    // Trailing separators leave an empty run, which must not match an empty token.
    if (end > at && equalsIgnoringCase(value.substr(at, end - at), token)) return true;
    at = end;
  }
  return false;
}

bool isChunkedCoding(std::string_view transferEncoding) {
  // The whole value is compared, so "gzip, chunked" gives false.
  return equalsIgnoringCase(trimBlanks(transferEncoding), "chunked");
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && detail::isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && detail::isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace gatehouse::http
