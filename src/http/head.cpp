// The request-head parser: finds, checks the shape of, and splits the request line and field lines.
#include "http/head.hpp"

#include <algorithm>
#include <cstring>

#include "http/detail/char_class.hpp"
#include "http/target.hpp"
#include "http/tokens.hpp"

namespace gatehouse::http {
namespace {

// One line of the head: bytes [begin, end) without the line end; `next` follows its LF.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
  bool empty() const { return begin == end; }
};

// Finds the line that starts at `from`, looking for its LF from `searchFrom` on (bytes before it
// are known to hold none); false when the LF has not arrived yet.
// line-end = [ CR ] LF (a bare LF is accepted, RFC 9112 section 2.2)
bool nextLine(std::string_view window, std::size_t from, std::size_t searchFrom, Line& line) {
  const void* lf = std::memchr(window.data() + searchFrom, '\n', window.size() - searchFrom);
  if (lf == nullptr) return false;
  const auto lfAt = static_cast<std::size_t>(static_cast<const char*>(lf) - window.data());
  line.begin = from;
  line.end = (lfAt > from && window[lfAt - 1] == '\r') ? lfAt - 1 : lfAt;
  line.next = lfAt + 1;
  return true;
}

// HTTP-version = "HTTP/" DIGIT "." DIGIT
bool parseVersion(std::string_view text, Version& version) {
  if (text.size() != 8 || !text.starts_with("HTTP/") || text[6] != '.') return false;
  const auto major = static_cast<unsigned char>(text[5]);
  const auto minor = static_cast<unsigned char>(text[7]);
  if (!detail::isAsciiDigit(major) || !detail::isAsciiDigit(minor)) return false;
  version = Version{major - '0', minor - '0'};
  return true;
}

// request-line = method SP request-target SP HTTP-version; method = token
bool parseRequestLine(std::string_view line, Head& head) {
  const std::size_t firstBlank = line.find(' ');
  if (firstBlank == std::string_view::npos) return false;
  const std::size_t secondBlank = line.find(' ', firstBlank + 1);
  if (secondBlank == std::string_view::npos) return false;
  head.method = line.substr(0, firstBlank);
  head.target = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  head.version = line.substr(secondBlank + 1);
  if (!detail::isToken(head.method) || !parseVersion(head.version, head.numbers)) return false;
  if (!splitTarget(head.method, head.target, head.parts)) return false;
  head.prefaceLine = line == "PRI * HTTP/2.0";
  return true;
}

// A field line must hold a colon. One that begins with a blank or tab is obsolete line folding,
// or whitespace before the first field: both are refused (RFC 9112 sections 5.2 and 2.2), since
// recipients that unfold differently disagree on the fields.
bool isFieldLineShape(std::string_view line) {
  return !detail::isBlank(line.front()) && std::memchr(line.data(), ':', line.size()) != nullptr;
}

// field-line = field-name ":" OWS field-value OWS; the name is everything before the first colon.
Field splitFieldLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  return Field{line.substr(0, colon), trimBlanks(line.substr(colon + 1))};
}

// The number of CR or LF bytes at the front of `bytes`, at most `allowed`.
std::size_t countStrayLineEnds(std::string_view bytes, std::size_t allowed) {
  std::size_t count = 0;
  while (count < allowed && count < bytes.size() && (bytes[count] == '\r' || bytes[count] == '\n')) ++count;
  return count;
}

// Where the first line not yet checked begins: after the last LF that the previous call saw.
std::size_t firstUncheckedLine(std::string_view window, std::size_t start, std::size_t alreadyScanned) {
  const std::size_t seen = std::min(alreadyScanned, window.size());
  if (seen <= start) return start;
  const void* lf = memrchr(window.data() + start, '\n', seen - start);
  return lf == nullptr ? start : static_cast<std::size_t>(static_cast<const char*>(lf) - window.data()) + 1;
}

enum class ScanResult { Complete, Incomplete, Malformed };

// Checks the shape of each complete line from `from` on; on Complete, `headEnd` follows the empty
// line. When `fields` is given (scanning from the request line), the lines are split into `head`
// and `fields` on the way, so a head that arrives in one read is passed over once.
ScanResult scanLines(std::string_view window, std::size_t start, std::size_t from, std::size_t searchFrom,
                     Head& head, std::vector<Field>* fields, std::size_t& headEnd) {
  Line line;
  while (nextLine(window, from, std::max(from, searchFrom), line)) {
    const std::string_view text = window.substr(line.begin, line.end - line.begin);
    if (line.begin == start) {
      if (!parseRequestLine(text, head)) return ScanResult::Malformed;
    } else if (line.empty()) {
      headEnd = line.next;
      return ScanResult::Complete;
    } else if (!isFieldLineShape(text)) {
      return ScanResult::Malformed;
    } else if (fields != nullptr) {
      fields->push_back(splitFieldLine(text));
    }
    from = line.next;
  }
  return ScanResult::Incomplete;
}

// Splits a head whose lines have all been checked into `head` and `fields`.
void splitHead(std::string_view window, std::size_t start, Head& head, std::vector<Field>& fields) {
  Line line;
  nextLine(window, start, start, line);
  parseRequestLine(window.substr(line.begin, line.end - line.begin), head);
  fields.clear();
  while (nextLine(window, line.next, line.next, line) && !line.empty()) {
    fields.push_back(splitFieldLine(window.substr(line.begin, line.end - line.begin)));
  }
}

}  // namespace

HeadParse parseHead(std::string_view bytes, std::size_t alreadyScanned, std::size_t strayLineEnds,
                    std::vector<Field>& fields) {
  const std::string_view window = bytes.substr(0, HeadBudget);
  const std::size_t start = countStrayLineEnds(window, strayLineEnds);
  const std::size_t from = firstUncheckedLine(window, start, alreadyScanned);
  const bool fromStart = from == start;
  if (fromStart) fields.clear();
  std::size_t headEnd = 0;
  HeadParse result;
  // The line at `from` held no LF in the bytes seen before, so its LF is searched for after them.
  const std::size_t searchFrom = std::min(alreadyScanned, window.size());
  switch (scanLines(window, start, from, searchFrom, result.head, fromStart ? &fields : nullptr, headEnd)) {
    case ScanResult::Complete:
      result.kind = HeadParseKind::Complete;
      result.consumed = headEnd;
      if (!fromStart) splitHead(window, start, result.head, fields);
      return result;
    case ScanResult::Malformed:
      result.kind = HeadParseKind::Malformed;
      result.fault = HeadFault::BadRequest;
      return result;
    case ScanResult::Incomplete:
      result.consumed = start;
      if (window.size() < HeadBudget) return result;
      result.kind = HeadParseKind::Malformed;
      result.fault = HeadFault::TooLarge;
      return result;
  }
  std::unreachable();
}

}  // namespace gatehouse::http
