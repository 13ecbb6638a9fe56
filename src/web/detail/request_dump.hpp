// The request as the server parsed it, written out for failure reports, with credentials masked.
#pragma once

#include <string>
#include <string_view>

#include "http/request.hpp"

namespace gatehouse::web::detail {

// The request line (method, target as received, version), the "Host" line unless the host is empty
// or the target is an absolute URL, "Transfer-Encoding: chunked" for a chunked body, "Connection:
// close" when the connection is to close after this request, then the header fields sorted by
// name (values of one name in arrival order; "Host", "Transfer-Encoding" and "Trailer" left out;
// CR and LF in values turned into blanks), and an empty line. Every line ends with "\r\n". The
// body is never read.
[[nodiscard]] std::string requestDump(const http::Request& request);

// The dump with every line whose name (the text before its first ":") is exactly "Authorization",
// "Proxy-Authorization" or "Cookie" replaced by that name and ": *", so that a report never shows
// credentials. Every other line, the request line included, stays as it is.
[[nodiscard]] std::string maskCredentials(std::string_view dump);

}  // namespace gatehouse::web::detail
