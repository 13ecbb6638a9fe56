// The trailing-slash redirect: when it applies, its Location and body, and the answer.
#include "web/redirect.hpp"

#include "http/connection_error.hpp"
#include "web/mode.hpp"

namespace gatehouse::web {
namespace {

constexpr char LowerHex[] = "0123456789abcdef";

// The five characters that could end an attribute value or open markup.
void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
}

}  // namespace

std::optional<Redirect> trailingSlashRedirect(const RouteTable& routes, const http::Request& request) {
  std::string_view path = request.path;
  if (path.size() < 2 || !path.ends_with('/')) return std::nullopt;
  std::string_view routePath = path.substr(0, path.size() - 1);
  if (routes.find(request.method, routePath) == nullptr) return std::nullopt;
  Redirect redirect{request.method == "GET" ? 301 : 307, std::string(routePath), std::string(routePath)};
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
    location += LowerHex[byte >> 4];
    location += LowerHex[byte & 0xf];
  }
  return location;
}

std::string redirectBody(std::string_view target) {
  std::string body = "<a href=\"";
  appendHtmlEscaped(body, target);
  body += "\">Moved Permanently</a>.\n\n";
  return body;
}

void answerRedirect(const Redirect& redirect, const http::Request& request, http::ResponseWriter& response) {
  debugNote("redirecting request {}: {} --> {}", redirect.status, redirect.routePath, redirect.target);
  response.headers().set("Location", locationOf(redirect.target));
  // Only a GET or HEAD is given the link to follow; other methods get the bare redirect.
  bool withBody = request.method == "GET" || request.method == "HEAD";
  if (withBody) response.headers().set("Content-Type", "text/html; charset=utf-8");
  try {
    response.writeHead(redirect.status);
    if (withBody) response.write(redirectBody(redirect.target));
  } catch (const http::ConnectionError&) {
    // The client has gone; the server closes the connection, and no chain runs to report it.
  }
}

}  // namespace gatehouse::web
