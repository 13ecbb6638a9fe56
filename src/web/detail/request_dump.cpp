// The request dump of failure reports and the masking of its credential lines.
#include "web/detail/request_dump.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "http/tokens.hpp"

namespace gatehouse::web::detail {
namespace {

constexpr std::string_view LineEnd = "\r\n";

// Fields the dump shows in lines of their own, or not at all.
bool isLeftOut(std::string_view name) {
  return name == "Host" || name == "Transfer-Encoding" || name == "Trailer";
}

// An absolute-form target names its host itself (RFC 9112 section 3.2.2).
bool isAbsoluteUrl(std::string_view target) {
  return target.starts_with("http://") || target.starts_with("https://");
}

template <class Predicate>
bool anyValueOf(const http::Request& request, std::string_view name, Predicate predicate) {
  return std::ranges::any_of(request.headerFields(), [&](const http::Field& field) {
    return field.name == name && predicate(field.value);
  });
}

// The server accepts only "chunked" as a transfer coding, and on HTTP/1.0 ignores the field.
bool cameChunked(const http::Request& request) {
  return http::isAtLeastHttp11(request.version) && anyValueOf(request, "Transfer-Encoding", http::isChunkedCoding);
}

bool closesAfterRequest(const http::Request& request) {
  if (anyValueOf(request, "Connection", http::holdsClose)) return true;
  return request.version == http::Version{1, 0} && !anyValueOf(request, "Connection", http::holdsKeepAlive);
}

// A value on one line: CR and LF become blanks, blanks and tabs at either end go.
void appendOneLineValue(std::string& out, std::string_view value) {
  std::string cleaned(value);
  std::ranges::replace(cleaned, '\r', ' ');
  std::ranges::replace(cleaned, '\n', ' ');
  out += http::trimBlanks(cleaned);
}

void appendSortedFields(std::string& out, const http::Request& request) {
  std::vector<const http::Field*> shown;
  for (const http::Field& field : request.headerFields()) {
    if (!isLeftOut(field.name)) shown.push_back(&field);
  }
  // Stable, so that the values of one name keep the order in which they came.
  std::ranges::stable_sort(shown, {}, &http::Field::name);
  for (const http::Field* field : shown) {
    out += field->name;
    out += ": ";
    appendOneLineValue(out, field->value);
    out += LineEnd;
  }
}

bool isCredentialName(std::string_view name) {
  return name == "Authorization" || name == "Proxy-Authorization" || name == "Cookie";
}

void appendMaskedLine(std::string& out, std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && isCredentialName(line.substr(0, colon))) {
    out += line.substr(0, colon);
    out += ": *";
    return;
  }
  out += line;
}

}  // namespace

std::string requestDump(const http::Request& request) {
  std::string out = fmt::format("{} {} HTTP/{}.{}\r\n", request.method, request.target, request.version.major,
                                request.version.minor);
  if (!request.host.empty() && !isAbsoluteUrl(request.target)) out += fmt::format("Host: {}\r\n", request.host);
  if (cameChunked(request)) out += "Transfer-Encoding: chunked\r\n";
  if (closesAfterRequest(request)) out += "Connection: close\r\n";
  appendSortedFields(out, request);
  out += LineEnd;
  return out;
}

std::string maskCredentials(std::string_view dump) {
  std::string out;
  out.reserve(dump.size());
  for (;;) {
    const std::size_t end = dump.find(LineEnd);
    appendMaskedLine(out, dump.substr(0, end));
    if (end == std::string_view::npos) return out;
    out += LineEnd;
    dump.remove_prefix(end + LineEnd.size());
  }
}

}  // namespace gatehouse::web::detail
