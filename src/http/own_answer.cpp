// The fixed bytes of the server's own answers to a refused request head.
#include "http/own_answer.hpp"

#include <cassert>
#include <utility>

namespace gatehouse::http {
namespace {

// Each answer in full: status line, the two fields, the empty line, the body (no line end).
// Where a reason follows the phrase, the body repeats the status line without "HTTP/1.1 ".
constexpr std::string_view TooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "431 Request Header Fields Too Large";
constexpr std::string_view UnsupportedCoding =
    "HTTP/1.1 501 Not Implemented\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "Unsupported transfer encoding";
constexpr std::string_view UnsupportedVersion =
    "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "505 HTTP Version Not Supported: unsupported protocol version";
constexpr std::string_view BadRequest =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request";
constexpr std::string_view MissingHost =
    "HTTP/1.1 400 Bad Request: missing required Host header\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request: missing required Host header";
constexpr std::string_view MalformedHost =
    "HTTP/1.1 400 Bad Request: malformed Host header\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request: malformed Host header";
constexpr std::string_view InvalidName =
    "HTTP/1.1 400 Bad Request: invalid header name\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request: invalid header name";
constexpr std::string_view InvalidValue =
    "HTTP/1.1 400 Bad Request: invalid header value\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request: invalid header value";

}  // namespace

OwnAnswer ownAnswer(HeadFault fault) {
  switch (fault) {
    case HeadFault::TooLarge:
      // The client may still be sending its head: linger so it reads the answer, not a reset.
      return {TooLarge, true};
    case HeadFault::BadRequest: return {BadRequest, false};
    case HeadFault::UnsupportedTransferCoding: return {UnsupportedCoding, false};
    case HeadFault::UnsupportedVersion: return {UnsupportedVersion, false};
    case HeadFault::MissingHost: return {MissingHost, false};
    case HeadFault::MalformedHost: return {MalformedHost, false};
    case HeadFault::InvalidFieldName: return {InvalidName, false};
    case HeadFault::InvalidFieldValue: return {InvalidValue, false};
    case HeadFault::ExpectationFailed:
      assert(false && "the 417 answer carries a Date and goes through the response writer");
      return {BadRequest, false};
  }
  std::unreachable();
}

}  // namespace gatehouse::http
