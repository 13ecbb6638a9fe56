// Request-target forms, the path/query split and percent-decoding of the path.
#include "http/target.hpp"

#include <cstring>

#include "http/detail/char_class.hpp"

namespace gatehouse::http {
namespace {

using detail::allIn;
using detail::hexValue;

// pct-encoded = "%" HEXDIG HEXDIG; true when every "%" of `text` starts one.
bool hasWellFormedEscapes(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const void* percent = std::memchr(text.data() + at, '%', text.size() - at);
    if (percent == nullptr) return true;
    at = static_cast<std::size_t>(static_cast<const char*>(percent) - text.data());
    if (text.size() - at < 3 || hexValue(text[at + 1]) < 0 || hexValue(text[at + 2]) < 0) return false;
    at += 3;
  }
  return true;
}

// Bytes of `table`, with each "%" the start of a well-formed escape.
bool isEncodedRun(const detail::ByteTable& table, std::string_view text) {
  return allIn(table, text) && hasWellFormedEscapes(text);
}

// port = *DIGIT
bool isPort(std::string_view text) {
  for (char c : text) {
    if (!detail::isAsciiDigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// host [ ":" port ], host = IP-literal / reg-name (an IPv4 address is a reg-name by its bytes).
bool isHostAndPort(std::string_view text) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    if (!isEncodedRun(detail::UserInfoChars, text.substr(1, close - 1))) return false;
    const std::string_view rest = text.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && isPort(rest.substr(1)));
  }
  const std::size_t colon = text.find(':');
  const std::string_view host = text.substr(0, colon);
  if (!isEncodedRun(detail::RegNameChars, host)) return false;
  return colon == std::string_view::npos || isPort(text.substr(colon + 1));
}

// authority = [ userinfo "@" ] host [ ":" port ] (RFC 3986 section 3.2)
bool isAuthority(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return isHostAndPort(text);
  return isEncodedRun(detail::UserInfoChars, text.substr(0, at)) && isHostAndPort(text.substr(at + 1));
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isScheme(std::string_view text) {
  return !text.empty() && detail::isAsciiLetter(static_cast<unsigned char>(text.front())) &&
         allIn(detail::SchemeChars, text);
}

// Splits "path?query" into parts; the path's escapes must be well formed.
bool splitPathAndQuery(std::string_view text, TargetParts& parts) {
  const std::size_t question = text.find('?');
  parts.rawPath = text.substr(0, question);
  parts.hasQuery = question != std::string_view::npos;
  parts.rawQuery = parts.hasQuery ? text.substr(question + 1) : std::string_view();
  return hasWellFormedEscapes(parts.rawPath);
}

// absolute-form = scheme ":" hier-part [ "?" query ], hier-part = "//" authority path / path;
// without "//" or "/" after the colon the rest is opaque and the path is empty.
bool splitAbsolute(std::string_view target, TargetParts& parts) {
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || !isScheme(target.substr(0, colon))) return false;
  std::string_view rest = target.substr(colon + 1);
  parts.form = TargetForm::Absolute;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t authorityEnd = rest.find_first_of("/?");
    if (!isAuthority(rest.substr(0, authorityEnd))) return false;
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    return splitPathAndQuery(rest, parts);
  }
  if (rest.starts_with('/')) return splitPathAndQuery(rest, parts);
  const std::size_t question = rest.find('?');
  parts.hasQuery = question != std::string_view::npos;
  parts.rawQuery = parts.hasQuery ? rest.substr(question + 1) : std::string_view();
  return true;
}

}  // namespace

bool splitTarget(std::string_view method, std::string_view target, TargetParts& parts) {
  parts = TargetParts{};
  if (target.empty()) return false;
  // A control byte in the target could end a log line or a header early (response splitting).
  if (detail::holdsControlByte(target, false)) return false;
  if (target == "*") {
    parts.form = TargetForm::Asterisk;
    parts.rawPath = target;
    return true;
  }
  if (target.front() == '/') {
    parts.form = TargetForm::Origin;
    return splitPathAndQuery(target, parts);
  }
  // authority-form (RFC 9112 section 3.2.3) is only for CONNECT; tried first, since
  // "example.com:443" also reads as a scheme and an opaque rest.
  if (method == "CONNECT" && target.front() != ':' && target.find_first_of("@/?") == std::string_view::npos &&
      isHostAndPort(target)) {
    parts.form = TargetForm::Authority;
    return true;
  }
  return splitAbsolute(target, parts);
}

bool decodePath(std::string_view rawPath, std::string& out) {
  out.clear();
  std::size_t at = 0;
  while (at < rawPath.size()) {
    const void* percent = std::memchr(rawPath.data() + at, '%', rawPath.size() - at);
    const std::size_t next =
        percent == nullptr ? rawPath.size() : static_cast<std::size_t>(static_cast<const char*>(percent) - rawPath.data());
    out.append(rawPath.data() + at, next - at);
    if (next == rawPath.size()) return true;
    if (rawPath.size() - next < 3) return false;
    const int high = hexValue(rawPath[next + 1]);
    const int low = hexValue(rawPath[next + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    at = next + 3;
  }
  return true;
}

}  // namespace gatehouse::http
