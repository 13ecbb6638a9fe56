// The ordered checks of a request head: each is a chain of guard clauses that names its fault.
#include "http/checks.hpp"

#include <cassert>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "http/canonical.hpp"
#include "http/detail/char_class.hpp"
#include "http/tokens.hpp"

namespace gatehouse::http {
namespace {

enum class KnownField { Other, Host, TransferEncoding, ContentLength, Connection, Expect, Pragma, CacheControl };

// Which field a canonical name is, by length first so most names cost one comparison at most.
KnownField classify(std::string_view name) {
  switch (name.size()) {
    case 4: return name == "Host" ? KnownField::Host : KnownField::Other;
    case 6:
      if (name == "Expect") return KnownField::Expect;
      return name == "Pragma" ? KnownField::Pragma : KnownField::Other;
    case 10: return name == "Connection" ? KnownField::Connection : KnownField::Other;
    case 13: return name == "Cache-Control" ? KnownField::CacheControl : KnownField::Other;
    case 14: return name == "Content-Length" ? KnownField::ContentLength : KnownField::Other;
    case 17: return name == "Transfer-Encoding" ? KnownField::TransferEncoding : KnownField::Other;
    default: return KnownField::Other;
  }
}

// What the checks need of the fields, gathered in one pass. "First" values are those of the first
// field line of that name.
struct FieldSummary {
  std::size_t hostCount = 0;
  std::size_t hostIndex = 0;
  std::size_t transferEncodingCount = 0;
  std::string_view firstTransferEncoding;
  std::size_t contentLengthCount = 0;
  std::string_view firstContentLength;
  bool contentLengthsAgree = true;
  bool connectionClose = false;      // any "Connection" line holds "close"
  bool connectionKeepAlive = false;  // any "Connection" line holds "keep-alive"
  bool hasExpect = false;
  std::string_view firstExpect;
  bool hasPragma = false;
  std::string_view firstPragma;
  bool hasCacheControl = false;
};

// Takes one field into the summary.
void note(FieldSummary& summary, const Field& field, std::size_t index) {
  switch (classify(field.name)) {
    case KnownField::Other: return;
    case KnownField::Host:
      if (summary.hostCount++ == 0) summary.hostIndex = index;
      return;
    case KnownField::TransferEncoding:
      if (summary.transferEncodingCount++ == 0) summary.firstTransferEncoding = field.value;
      return;
    case KnownField::ContentLength:
      if (summary.contentLengthCount++ == 0) summary.firstContentLength = field.value;
      summary.contentLengthsAgree = summary.contentLengthsAgree && field.value == summary.firstContentLength;
      return;
    case KnownField::Connection:
      summary.connectionClose = summary.connectionClose || holdsClose(field.value);
      summary.connectionKeepAlive = summary.connectionKeepAlive || holdsKeepAlive(field.value);
      return;
    case KnownField::Expect:
      if (!std::exchange(summary.hasExpect, true)) summary.firstExpect = field.value;
      return;
    case KnownField::Pragma:
      if (!std::exchange(summary.hasPragma, true)) summary.firstPragma = field.value;
      return;
    case KnownField::CacheControl: summary.hasCacheControl = true; return;
  }
}

FieldSummary summarize(std::span<const Field> fields) {
  FieldSummary summary;
  for (std::size_t i = 0; i < fields.size(); ++i) note(summary, fields[i], i);
  return summary;
}

// Rewrites each name to canonical form in `buffer`, which holds the bytes the names view. Returns
// the index of the first name that is not a token, fields.size() when all are. A name that is no
// token is recased too: it cannot come to equal a known name, and the request is refused anyway.
std::size_t canonicalizeNames(std::span<Field> fields, std::span<char> buffer) {
  std::size_t firstNonToken = fields.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    assert(std::greater_equal<>()(field.name.data(), buffer.data()) &&
           std::less_equal<>()(field.name.data() + field.name.size(), buffer.data() + buffer.size()) &&
           "field names must view the buffer they are canonicalised in");
    const auto offset = static_cast<std::size_t>(field.name.data() - buffer.data());
    const bool token = recaseFieldName(buffer.subspan(offset, field.name.size()));
    if (!token && firstNonToken == fields.size()) firstNonToken = i;
  }
  return firstNonToken;
}

// Content-Length = 1*DIGIT, at most 2^63-1 so every length fits a signed 64-bit offset.
bool parseContentLength(std::string_view text, std::uint64_t& length) {
  constexpr std::uint64_t Max = std::numeric_limits<std::int64_t>::max();
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!detail::isAsciiDigit(static_cast<unsigned char>(c))) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (Max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  length = value;
  return true;
}

// Body framing (RFC 9112 section 6.3).
std::optional<HeadFault> decideFraming(Version version, const FieldSummary& summary, CheckedHead& checked) {
  if (summary.transferEncodingCount > 0 && isAtLeastHttp11(version)) {
    // Only the chunked coding is supported, and only once: "gzip, chunked" or two fields are 501.
    if (summary.transferEncodingCount != 1 || !isChunkedCoding(summary.firstTransferEncoding)) {
      return HeadFault::UnsupportedTransferCoding;
    }
    checked.framing = Framing::Chunked;
    // Chunked overrides Content-Length, but a peer may have framed it by the length: close after
    // the answer so a smuggled request cannot follow on this connection (RFC 9112 section 6.1).
    if (summary.contentLengthCount > 0) checked.closeAfterAnswer = true;
    return std::nullopt;
  }
  // HTTP/1.0 has no transfer codings; a sender that uses one frames faultily, so the connection
  // is not reused (RFC 9112 section 6.1), though the field is otherwise ignored.
  if (summary.transferEncodingCount > 0) checked.closeAfterAnswer = true;
  if (summary.contentLengthCount == 0) return std::nullopt;
  // Disagreeing lengths are the classic smuggling vector (RFC 9112 section 6.3, rule 5).
  if (!summary.contentLengthsAgree) return HeadFault::BadRequest;
  if (!parseContentLength(summary.firstContentLength, checked.contentLength)) return HeadFault::BadRequest;
  checked.framing = Framing::Length;
  return std::nullopt;
}

// "Host" presence (RFC 9112 section 3.2) and its bytes.
std::optional<HeadFault> checkHost(const Head& head, const FieldSummary& summary, bool preface,
                                   std::span<const Field> fields) {
  if (summary.hostCount == 0) {
    const bool exempt = !isAtLeastHttp11(head.numbers) || head.method == "CONNECT" || preface;
    return exempt ? std::nullopt : std::optional(HeadFault::MissingHost);
  }
  if (!detail::allIn(detail::HostValueChars, fields[summary.hostIndex].value)) return HeadFault::MalformedHost;
  return std::nullopt;
}

// Field by field: the name must be a token, the value free of control bytes but HTAB, and of DEL.
// The names were judged while canonicalising: `firstNonToken` is the first that is not a token.
std::optional<HeadFault> checkFieldSyntax(std::span<const Field> fields, std::size_t firstNonToken) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i == firstNonToken) return HeadFault::InvalidFieldName;
    if (detail::holdsControlByte(fields[i].value, true)) return HeadFault::InvalidFieldValue;
  }
  return std::nullopt;
}

// "Expect" (RFC 9110 section 10.1.1): an empty value counts as absent; "100-continue" matters only
// for an HTTP/1.1+ request that declares a body.
std::optional<HeadFault> checkExpect(Version version, const FieldSummary& summary, CheckedHead& checked) {
  if (summary.firstExpect.empty()) return std::nullopt;
  if (!holdsContinue(summary.firstExpect)) return HeadFault::ExpectationFailed;
  const bool declaresBody =
      checked.framing == Framing::Chunked || (checked.framing == Framing::Length && checked.contentLength > 0);
  checked.expectsContinue = isAtLeastHttp11(version) && declaresBody;
  return std::nullopt;
}

// Keep-alive wishes: HTTP/1.1 persists unless "close"; HTTP/1.0 only with "keep-alive" (and no "close").
void noteConnectionWishes(Version version, const FieldSummary& summary, CheckedHead& checked) {
  if (isAtLeastHttp11(version)) {
    if (summary.connectionClose || checked.preface) checked.closeAfterAnswer = true;
    return;
  }
  checked.keepAliveRequested = summary.connectionKeepAlive && !summary.connectionClose;
}

// Takes "Host" out of the fields, and lets an HTTP/1.0 cache directive speak for HTTP/1.1
// handlers ("Pragma: no-cache" means "Cache-Control: no-cache", RFC 9111 section 5.4).
void finishFields(std::vector<Field>& fields, const FieldSummary& summary, CheckedHead& checked) {
  if (summary.hostCount == 1) {
    checked.hasHost = true;
    checked.host = fields[summary.hostIndex].value;
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(summary.hostIndex));
  }
  if (summary.hasPragma && summary.firstPragma == "no-cache" && !summary.hasCacheControl) {
    fields.push_back(Field{"Cache-Control", "no-cache"});
  }
}

}  // namespace

std::expected<CheckedHead, HeadFault> checkHead(const Head& head, std::vector<Field>& fields,
                                                std::span<char> buffer) {
  const std::size_t firstNonToken = canonicalizeNames(fields, buffer);
  const FieldSummary summary = summarize(fields);
  CheckedHead checked;
  // Two "Host" fields leave the request's authority ambiguous (RFC 9112 section 3.2).
  if (summary.hostCount > 1) return std::unexpected(HeadFault::BadRequest);
  if (auto fault = decideFraming(head.numbers, summary, checked)) return std::unexpected(*fault);
  // Only HTTP/1.x is spoken; the HTTP/2 preface line is handed on so the application can answer it.
  if (head.numbers.major != 1 && !head.prefaceLine) return std::unexpected(HeadFault::UnsupportedVersion);
  checked.preface = head.prefaceLine && fields.empty();
  if (auto fault = checkHost(head, summary, checked.preface, fields)) return std::unexpected(*fault);
  if (auto fault = checkFieldSyntax(fields, firstNonToken)) return std::unexpected(*fault);
  if (auto fault = checkExpect(head.numbers, summary, checked)) return std::unexpected(*fault);
  noteConnectionWishes(head.numbers, summary, checked);
  finishFields(fields, summary, checked);
  return checked;
}

}  // namespace gatehouse::http
