// The server's own fixed answers to a request head that failed a check.
#pragma once

#include <string_view>

#include "http/head.hpp"

namespace gatehouse::http {

struct OwnAnswer {
  // The whole answer, head and body: "HTTP/1.1 <code> <phrase>[: <reason>]", "Content-Type:
  // text/plain; charset=utf-8", "Connection: close", an empty line, then the body without a line
  // end. Always HTTP/1.1, with no "Date" and no "Content-Length". Written straight to the socket.
  std::string_view bytes;
  // After writing: shut the sending side, linger CarefulCloseLinger, close (431). Else close now.
  bool closeCarefully = false;
};

// True for the fault whose answer is not fixed bytes: ExpectationFailed (417) carries a "Date" and
// goes through the response writer.
[[nodiscard]] constexpr bool answeredThroughWriter(HeadFault fault) { return fault == HeadFault::ExpectationFailed; }

// The fixed answer to `fault`. Must not be called for a fault answeredThroughWriter.
[[nodiscard]] OwnAnswer ownAnswer(HeadFault fault);

}  // namespace gatehouse::http
