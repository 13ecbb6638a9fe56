// The ordered checks of a parsed request head, and the facts about the request they establish.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "http/head.hpp"
#include "http/request.hpp"

namespace gatehouse::http {

// How the request's body is delimited (RFC 9112 section 6.3).
enum class Framing {
  None,     // neither "Content-Length" nor chunked: the body is empty
  Length,   // "Content-Length": exactly `contentLength` bytes (possibly 0)
  Chunked,  // "Transfer-Encoding: chunked" on HTTP/1.1+: decode with ChunkedDecoder (chunked.hpp)
};

// What the runtime needs to know about a head that passed every check.
struct CheckedHead {
  Framing framing = Framing::None;
  std::uint64_t contentLength = 0;  // Length only

  // The connection closes after this answer, and on HTTP/1.1+ the answer says "Connection: close":
  // the client sent the "close" token (HTTP/1.1+), or the request is the bare preface line, or it
  // carried both "Transfer-Encoding" and "Content-Length" (RFC 9112 section 6.1: a possible
  // smuggling attempt), or it is HTTP/1.0 with any "Transfer-Encoding" (framing treated as faulty,
  // RFC 9112 section 6.1; no field is sent on HTTP/1.0).
  bool closeAfterAnswer = false;
  // HTTP/1.0 only: the "Connection" field holds "keep-alive". Without it a 1.0 connection closes.
  bool keepAliveRequested = false;
  // HTTP/1.1+ with "100-continue" in "Expect" and a declared body (length above 0, or chunked):
  // "HTTP/1.1 100 Continue\r\n\r\n" is due when the handler first reads the body; if the body
  // stays unread, the answer carries "Connection: close" and the connection closes.
  bool expectsContinue = false;
  // The request line is "PRI * HTTP/2.0" with no header fields (then closeAfterAnswer is set too).
  bool preface = false;

  bool hasHost = false;
  std::string_view host;  // the "Host" value, trimmed; it is no longer among the fields
};

// Runs the checks on a head that parseHead returned Complete, in this order, the first failure
// giving the fault: one "Host" at most (BadRequest); body framing (UnsupportedTransferCoding, or
// BadRequest for disagreeing or non-decimal "Content-Length"); major version 1 or the preface line
// (UnsupportedVersion); "Host" present on HTTP/1.1+ unless CONNECT or bare preface (MissingHost)
// and of host characters (MalformedHost); every field name a token (InvalidFieldName) and value free
// of control bytes (InvalidFieldValue), field by field; "Expect" (ExpectationFailed).
//
// On success `fields` is ready for the handler: names canonicalised in place ("content-type" ->
// "Content-Type") by writing into `buffer`, which must be the mutable bytes the field views point
// into; "Host" removed (order of the rest kept); and, for "Pragma: no-cache" without any
// "Cache-Control", a "Cache-Control: no-cache" field appended (static views). On failure `fields`
// and `buffer` may be partly changed; the connection is answered and closed anyway.
[[nodiscard]] std::expected<CheckedHead, HeadFault> checkHead(const Head& head, std::vector<Field>& fields,
                                                              std::span<char> buffer);

}  // namespace gatehouse::http
