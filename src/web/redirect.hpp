// The trailing-slash redirect: a path that is a route's path with one "/" appended.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "web/routes.hpp"

namespace gatehouse::web {

// The redirect a request that matched no route gets, if any.
struct Redirect {
  int status = 301;       // Moved Permanently: only GET requests are redirected
  std::string routePath;  // the request path without its trailing "/"
  std::string target;     // routePath, then "?" and the raw query when the target had a "?"
};

// The redirect for an unmatched GET request whose path, less one trailing "/", is a GET route;
// the root path is never redirected.
std::optional<Redirect> trailingSlashRedirect(const RouteTable& routes, const http::Request& request);

// The "Location" value: the target with every byte of 128 and above as "%" and two lower-case
// hex digits, so the field stays ASCII.
std::string locationOf(std::string_view target);

// "<a href=\"TARGET\">Moved Permanently</a>.\n\n" with the target escaped for HTML.
std::string redirectBody(std::string_view target);

// Writes the whole answer, debug note first. A connection that is gone is left to the server.
void answerRedirect(const Redirect& redirect, http::ResponseWriter& response);

}  // namespace gatehouse::web
