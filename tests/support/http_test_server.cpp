// A test program: serves the HTTP layer on 0.0.0.0:8080 with a handler steered by path and query.
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/failure.hpp"
#include "base/output.hpp"
#include "http/server.hpp"
#include "http/server_log.hpp"

namespace {

using gatehouse::http::Request;
using gatehouse::http::ResponseWriter;

// Answers HTTP requests with behaviour chosen by path and query, so a client can provoke echoes,
// odd headers, piecewise writes, partial body reads and exceptions. main ignores SIGPIPE, then
// hands a TestHandler to listenAndServe. serve picks a branch by path; the helpers it calls read
// their settings through queryValue, which splits the raw query and unescapes it anew on each
// call. Where a response sets header fields, it does so before writeHead, and body bytes follow.
// No state is kept between requests.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A negative result marks a character that is no hex digit; unescape then keeps the percent sign
  // as it stands.
  return -1;
}

// Decodes %XX and turns "+" into a space. A malformed escape is copied through unchanged: "%4" and
// "%zz" stay as they are.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so the last usable "%" is the third byte from the end.
    // "%41" has size 3 and passes at i = 0 (2 < 3), giving 4 * 16 + 1 = 65, "A".
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The query's name=value pairs in order, values unescaped.
std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    // With no "&" left, amp is npos and substr takes the whole rest.
    const std::string_view part = query.substr(0, amp);
    const std::size_t eq = part.find('=');
    // Splitting comes before unescaping, so "%26" and "%3D" can stand for "&" and "=" inside a
    // name or value. "a=1&b" gives (a, 1) and (b, empty).
    pairs.emplace_back(unescape(part.substr(0, eq)), eq == std::string_view::npos ? "" : unescape(part.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

// The first pair with the name wins. The fallback stands in for an absent name, not for an empty
// value: "body=" yields an empty string.
std::string queryValue(const Request& request, std::string_view name, std::string fallback = "") {
  for (auto& [key, value] : queryPairs(request.rawQuery))
    if (key == name) return value;
  return fallback;
}

void plain(ResponseWriter& response, int status, std::string_view text) {
  response.headers().set("Content-Type", "text/plain; charset=utf-8");
  response.writeHead(status);
  response.write(text);
}

void echo(const Request& request, ResponseWriter& response) {
  std::string text = fmt::format("method={}\ntarget={}\npath={}\nquery={}\nhasQuery={}\nversion={}.{}\n",
                                 request.method, request.target, request.path, request.rawQuery,
                                 request.hasQuery, request.version.major, request.version.minor);
  text += fmt::format("hasHost={}\nhost={}\n", request.hasHost, request.host);
  // One line per field, so repeated fields show up separately and in the order headerFields()
  // gives them.
  for (const auto& field : request.headerFields()) text += fmt::format("field {}: {}\n", field.name, field.value);
  text += fmt::format("peer={}\n", gatehouse::http::formatEndpoint(request.peer));
  plain(response, 200, text);
}

// /write?sizes=100,3000&status=200: writes pieces of the given sizes, bytes cycling through a-z.
void writePieces(const Request& request, ResponseWriter& response) {
  const std::string status = queryValue(request, "status", "200");
  response.headers().set("Content-Type", "text/plain; charset=utf-8");
  response.writeHead(std::atoi(status.c_str()));
  std::string sizes = queryValue(request, "sizes");
  // Counts the bytes of the earlier pieces so that the alphabet runs on across writes: sizes=3,4
  // sends "abc" and then "defg". A client can thus spot lost or reordered pieces.
  std::size_t offset = 0;
  std::string_view rest = sizes;
  // Without sizes the loop is skipped and no write call is made. A size of 0 still makes a write
  // call, with an empty piece.
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::size_t size = std::strtoul(std::string(rest.substr(0, comma)).c_str(), nullptr, 10);
    std::string piece(size, 'a');
    for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>('a' + (offset + i) % 26);
    offset += size;
    response.write(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

// /header?name=X&value=Y&name=...: sets the given fields (added in order), then a short body.
void headers(const Request& request, ResponseWriter& response) {
  std::string name;
  for (auto& [key, value] : queryPairs(request.rawQuery)) {
    // The name is kept until the next one, so name=A&value=1&value=2 adds field A twice.
    if (key == "name") name = value;
    if (key == "value") response.headers().add(name, value);
  }
  const std::string body = queryValue(request, "body", "ok");
  response.writeHead(std::atoi(queryValue(request, "status", "200").c_str()));
  // "body=" leaves out the write call altogether, which differs from writing an empty text.
  if (!body.empty()) response.write(body);
}

// /read?n=N: reads N body bytes (all when absent) and reports how many came.
void readBody(const Request& request, ResponseWriter& response) {
  const std::string limit = queryValue(request, "n");
  // n=0 skips the loop and reports "read 0" without touching the body.
  std::size_t want = limit.empty() ? SIZE_MAX : std::strtoul(limit.c_str(), nullptr, 10);
  std::size_t total = 0;
  char buffer[1000];
  try {
    while (total < want) {
      // The request is capped at what is still wanted: n=1500 asks for at most 1000 bytes first,
      // and never for more than the 1500 in total.
      const std::size_t n = request.body->read(std::span<char>(buffer, std::min(sizeof buffer, want - total)));
      if (n == 0) break;
      total += n;
    }
  } catch (const std::exception& error) {
    // Nothing has been sent before this point, so the status can still become 400; the count tells
    // how far reading got.
    plain(response, 400, fmt::format("read {} then failed: {}", total, error.what()));
    return;
  }
  plain(response, 200, fmt::format("read {}", total));
}

class TestHandler final : public gatehouse::http::Handler {
 public:
  void serve(const Request& request, ResponseWriter& response) override {
    const std::string_view path = request.path;
    if (path == "/health") return plain(response, 200, "healthy");
    // A prefix match, unlike the exact paths around it, so "/echo/a%20b" also arrives here and
    // shows how the target was parsed.
    if (path.starts_with("/echo")) return echo(request, response);
    if (path == "/write") return writePieces(request, response);
    if (path == "/header") return headers(request, response);
    if (path == "/read") return readBody(request, response);
    if (path == "/status") {
      response.writeHead(std::atoi(queryValue(request, "code", "200").c_str()));
      const std::string body = queryValue(request, "body");
      if (!body.empty()) response.write(body);
      return;
    }
    // This and the next path raise before any response call, one with a standard exception and one
    // with base::Failure.
    if (path == "/throw") throw std::runtime_error("test failure");
    if (path == "/fail") throw gatehouse::base::Failure("test failure with trace");
    if (path == "/throw-after-write") {
      // No writeHead comes first, and n sets how many bytes are handed over before the exception.
      response.write(std::string(std::strtoul(queryValue(request, "n", "10").c_str(), nullptr, 10), 'z'));
      throw std::runtime_error("failure after writing");
    }
    response.headers().set("Content-Type", "text/plain");
    response.writeHead(404);
    response.write("404 page not found");
  }
};

}  // namespace

int main() {
  // Writing to a connection the client has closed would otherwise end the process by signal.
  std::signal(SIGPIPE, SIG_IGN);
  TestHandler handler;
  // Should the call return, its error text goes to stderr and the exit status is 1.
  const gatehouse::base::Error error = gatehouse::http::listenAndServe({"0.0.0.0:8080", &handler});
  gatehouse::base::writeStderr(error.message + "\n");
  return 1;
}
