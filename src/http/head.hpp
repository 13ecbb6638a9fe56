// Parsing a request head (request line and header fields) out of the connection's read buffer.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/target.hpp"

namespace gatehouse::http {

// The most bytes read from a connection, counted from the start of one request, before its
// request line and header fields must be complete: 1 MiB of head plus 4 KiB of read-ahead.
inline constexpr std::size_t HeadBudget = 1048576 + 4096;

// After a POST, at most this many stray CR or LF bytes in front of the next request line are
// skipped (some clients send an extra CRLF after a body).
inline constexpr std::size_t MaxStrayLineEnds = 4;

// The request line, split; views into the parsed bytes. The header fields are in the vector the
// caller passed to parseHead, names as received (checkHead canonicalises them).
struct Head {
  std::string_view method;   // a token, letter case kept
  std::string_view target;   // as received
  TargetParts parts;         // the target's form, raw path and raw query (decode with decodePath)
  std::string_view version;  // "HTTP/" digit "." digit
  Version numbers;           // the two digits of `version`
  // The request line is exactly "PRI * HTTP/2.0", the first line of the HTTP/2 connection preface.
  bool prefaceLine = false;
};

enum class HeadParseKind {
  Complete,    // `head` and the fields are valid; `consumed` bytes make up the head
  Incomplete,  // the head does not end yet within `bytes`: read more and call again
  Malformed,   // `fault` says which answer the server gives (431 or the plain 400)
};

// Why a head is refused, i.e. which of the server's own answers it gets (own_answer.hpp).
enum class HeadFault {
  TooLarge,                   // no end of head within HeadBudget bytes: 431
  BadRequest,                 // malformed request line, target, version, field line, framing: plain 400
  UnsupportedTransferCoding,  // "Transfer-Encoding" other than one "chunked" on HTTP/1.1+: 501
  UnsupportedVersion,         // major version other than 1 (the preface line excepted): 505
  MissingHost,                // HTTP/1.1+ without "Host": 400 "missing required Host header"
  MalformedHost,              // "Host" with a byte outside the host alphabet: 400 "malformed Host header"
  InvalidFieldName,           // a field name that is not a token: 400 "invalid header name"
  InvalidFieldValue,          // a field value with a control byte (HTAB allowed) or DEL: 400 "invalid header value"
  ExpectationFailed,          // "Expect" whose first value lacks "100-continue": 417, via the response writer
};

struct HeadParse {
  HeadParseKind kind = HeadParseKind::Incomplete;
  // Complete: bytes of the head, skipped stray line ends and the final empty line included.
  // Incomplete: the stray line ends skipped so far; when that is all of `bytes`, no byte of a
  // request has arrived yet (a connection that ends now sent no request and gets no answer).
  std::size_t consumed = 0;
  Head head;                 // Complete only
  HeadFault fault = HeadFault::BadRequest;  // Malformed only: TooLarge or BadRequest
};

// Parses the head at the start of `bytes`, the unconsumed bytes of one request.
//
//   request-line = method SP request-target SP HTTP-version CRLF
//   field-line   = field-name ":" OWS field-value OWS CRLF
//   head         = request-line *( field-line ) CRLF
//
// Lines may also end in a bare LF (RFC 9112 section 2.2); a CR anywhere else is a control byte
// and refused (plain 400 in the request line, "invalid header value" in a field). The
// structure is checked line by line as lines arrive, so a malformed line is refused before the head
// is complete: a line without a colon, obsolete line folding and whitespace before the first
// field line (RFC 9112 sections 5.2 and 2.2) give the plain 400. Field names and values are
// only split here, trimmed of blanks and tabs; checkHead judges them, so that the checks keep
// their order. Whitespace between a name and its colon stays part of the name, which makes it
// an invalid name (RFC 9112 section 5.1: such requests are a smuggling vector).
//
// `alreadyScanned` is bytes.size() of the previous call for the same request (0 at first): the
// lines that ended within it are not scanned again. `strayLineEnds` is how many leading CR/LF bytes
// may be skipped: MaxStrayLineEnds after a POST, else 0. `fields` is refilled, and holds the head's
// fields only on Complete; pass the same vector every time so that it stops allocating once warm.
// Only the first HeadBudget bytes are looked at: with no end of head in them the result is TooLarge.
[[nodiscard]] HeadParse parseHead(std::string_view bytes, std::size_t alreadyScanned,
                                  std::size_t strayLineEnds, std::vector<Field>& fields);

}  // namespace gatehouse::http
