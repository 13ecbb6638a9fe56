// The trailing-slash redirect: when it applies, its Location and body, and the answer.
#include "web/redirect.hpp"

#include "base/hex.hpp"
#include "http/connection_error.hpp"
#include "tmpl/escapers.hpp"
#include "web/mode.hpp"

namespace gatehouse::web {

std::optional<Redirect> trailingSlashRedirect(const RouteTable& routes, const http::Request& request) {
  // A client may repeat a request of another method as a GET after a 301 (RFC 9110 section
  // 15.4.2), so only GET is redirected.
  if (request.method != "GET") return std::nullopt;
  std::string_view path = request.path;
  if (path.size() < 2 || !path.ends_with('/')) return std::nullopt;
  std::string_view routePath = path.substr(0, path.size() - 1);
  if (routes.find(request.method, routePath) == nullptr) return std::nullopt;
  Redirect redirect{.routePath = std::string(routePath), .target = std::string(routePath)};
  if (request.hasQuery) {
    redirect.target += '?';
    redirect.target += request.rawQuery;
  }
  return redirect;
}

std::string locationOf(std::string_view target) {
  std::string location;
  location.reserve(target.size());
  for (char ch : target) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      location += ch;
      continue;
    }
    location += '%';
    location += base::LowerHexDigits[byte >> 4];
    location += base::LowerHexDigits[byte & 0xf];
  }
  return location;
}

std::string redirectBody(std::string_view target) {
  std::string body = "<a href=\"";
  // The five markup characters become "&amp;" "&lt;" "&gt;" "&#34;" "&#39;"; the NUL that this
  // escaper also replaces cannot occur, since the server refuses control bytes in a target.
  tmpl::appendHtmlEscaped(body, target);
  body += "\">Moved Permanently</a>.\n\n";
  return body;
}

void answerRedirect(const Redirect& redirect, http::ResponseWriter& response) {
  debugNote("redirecting request {}: {} --> {}", redirect.status, redirect.routePath, redirect.target);
  response.headers().set("Location", locationOf(redirect.target));
  response.headers().set("Content-Type", "text/html; charset=utf-8");
  try {
    response.writeHead(redirect.status);
    response.write(redirectBody(redirect.target));
  } catch (const http::ConnectionError&) {
    // The client has gone; the server closes the connection, and no chain runs to report it.
  }
}

}  // namespace gatehouse::web
