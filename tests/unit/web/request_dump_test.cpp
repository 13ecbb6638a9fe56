// Request dumps of failure reports: their lines, their order and the masking of credentials.
#include "web/detail/request_dump.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/canonical.hpp"

namespace gatehouse::web::detail {
namespace {

// A request as the server hands it on: field names canonicalised, "Host" taken out.
struct ParsedRequest {
  // Owns the text of the canonical names and the values; the constructor fills it while handing
  // out references to its elements, so it must not reallocate.
  std::vector<std::string> storage;
  std::vector<http::Field> fields;
  http::Request request;

  ParsedRequest(std::string_view method, std::string_view target, http::Version version,
                std::vector<std::pair<std::string, std::string>> received) {
    // Each received field adds at most two strings, its name and its value, so five fields need
    // room for ten. Without the reserve, adding the value could move the strings and leave
    // `canonical` dangling.
    storage.reserve(received.size() * 2);
    for (auto& [name, value] : received) {
      std::string& canonical = storage.emplace_back(name);
      http::canonicalizeFieldName(canonical);
      // Compared after canonicalising, so "host" and "HOST" are taken out as well. The value goes
      // to request.host instead of the field list, and a repeated Host would leave the last one
      // there.
      if (canonical == "Host") {
        request.hasHost = true;
        request.host = storage.emplace_back(value);
        continue;
      }
      fields.push_back({canonical, storage.emplace_back(value)});
    }
    request.method = method;
    request.target = target;
    request.version = version;
    // Points at this object's own member. A copied ParsedRequest would still refer to the vector
    // of the one it was copied from, so the cases are built in place and used by reference.
    request.fields = &fields;
  }
};

constexpr http::Version Http10{1, 0};
constexpr http::Version Http11{1, 1};

struct DumpCase {
  const char* label;
  ParsedRequest parsed;
  std::string expected;
};

// Fields are sorted by name, but values of one name keep their order: X-B gives 2, then 1. The
// close line is worked out from version and tokens: HTTP/1.1 closes only on a "close" token,
// HTTP/1.0 unless "keep-alive" is asked for. It comes in addition to the client's own Connection
// field, which is why some dumps show two. Tokens match whole and in any case, so "keep-alived"
// does not keep the connection open.
TEST(RequestDump, LinesInTheirOrder) {
  // In the folding case each CR and each LF turns into one blank and the ends are then trimmed: "
  // a\r\n\tb\n" becomes "a", two blanks, a tab and "b". This keeps a value from starting a line of
  // its own in the dump.
  DumpCase cases[] = {
      {"fields sorted by name, values of one name in arrival order",
       {"GET", "/authentication/login?next=%2Fx", Http11,
        {{"host", "gate.example"}, {"x-b", "2"}, {"Accept", "*/*"}, {"X-A", "second"}, {"x-b", "1"}}},
       "GET /authentication/login?next=%2Fx HTTP/1.1\r\nHost: gate.example\r\nAccept: */*\r\n"
       "X-A: second\r\nX-B: 2\r\nX-B: 1\r\n\r\n"},
      {"HTTP/1.1 asking to close shows the close line and its own field",
       {"GET", "/", Http11, {{"Host", "h"}, {"Connection", "close"}}},
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.1 with close among other tokens, any case",
       {"GET", "/", Http11, {{"Host", "h"}, {"Connection", "Upgrade, CLOSE"}}},
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nConnection: Upgrade, CLOSE\r\n\r\n"},
      {"HTTP/1.0 without host or connection closes",
       {"GET", "/health", Http10, {}},
       "GET /health HTTP/1.0\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0 asking for keep-alive stays open",
       {"GET", "/health", Http10, {{"Connection", "Keep-Alive"}}},
       "GET /health HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"},
      {"HTTP/1.0 with an unrelated connection token closes",
       {"GET", "/health", Http10, {{"Connection", "keep-alived"}}},
       "GET /health HTTP/1.0\r\nConnection: close\r\nConnection: keep-alived\r\n\r\n"},
      {"absolute http target: no host line",
       {"GET", "http://gate.example/health", Http11, {{"Host", "gate.example"}}},
       "GET http://gate.example/health HTTP/1.1\r\n\r\n"},
      {"absolute https target: no host line",
       {"GET", "https://gate.example/health", Http11, {{"Host", "other"}, {"Accept", "a"}}},
       "GET https://gate.example/health HTTP/1.1\r\nAccept: a\r\n\r\n"},
      {"empty host: no host line",
       {"GET", "/", Http11, {{"Host", ""}}},
       "GET / HTTP/1.1\r\n\r\n"},
      {"chunked body on HTTP/1.1: framing line, coding fields left out",
       {"POST", "/x", Http11, {{"Host", "h"}, {"Transfer-Encoding", "Chunked"}, {"Trailer", "X-Sum"}, {"Te", "trailers"}}},
       "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTe: trailers\r\n\r\n"},
      {"HTTP/1.0 ignores transfer coding",
       {"POST", "/x", Http10, {{"Transfer-Encoding", "chunked"}, {"Connection", "keep-alive"}}},
       "POST /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
      {"values on one line, blanks and tabs trimmed",
       {"GET", "/", Http11, {{"Host", "h"}, {"X-Folded", " a\r\n\tb\n"}, {"X-Tab", "\tc \t"}}},
       "GET / HTTP/1.1\r\nHost: h\r\nX-Folded: a  \tb\r\nX-Tab: c\r\n\r\n"},
      {"method case and version digits kept",
       {"get", "/", http::Version{1, 9}, {{"Host", "h"}}},
       "get / HTTP/1.9\r\nHost: h\r\n\r\n"},
  };
  for (auto& c : cases) EXPECT_EQ(requestDump(c.parsed.request), c.expected) << c.label;
}

// The fields pointer is left unset here, and the dump has to cope with that: no field lines, yet
// still the closing empty line.
TEST(RequestDump, WithoutFieldsVectorShowsRequestLineOnly) {
  http::Request request;
  request.method = "GET";
  request.target = "/";
  EXPECT_EQ(requestDump(request), "GET / HTTP/1.1\r\n\r\n");
}

// A name counts only when it is the whole text from the start of a line to the first colon, in
// exact case. Everything after that colon is replaced, so "Authorization: a: b" leaves nothing of
// the value, and an empty cookie also becomes "*".
TEST(MaskCredentials, MasksExactlyTheThreeNames) {
  struct {
    std::string_view line;
    std::string_view masked;
  } cases[] = {
      {"Authorization: Bearer abc", "Authorization: *"},
      {"Proxy-Authorization: Basic eHg6eXk=", "Proxy-Authorization: *"},
      {"Cookie: session=1; theme=dark", "Cookie: *"},
      {"Cookie: ", "Cookie: *"},
      {"Authorization: a: b", "Authorization: *"},
      {"X-Authorization: t", "X-Authorization: t"},        // more letters before the name
      {"Authorization-Info: t", "Authorization-Info: t"},  // more letters after it
      {"Cookies: t", "Cookies: t"},
      {"Set-Cookie: t", "Set-Cookie: t"},
      {"authorization: t", "authorization: t"},  // names are compared as the server wrote them
      {"GET /Authorization: HTTP/1.1", "GET /Authorization: HTTP/1.1"},
      {"Cookie", "Cookie"},  // no colon, no field
  };
  for (const auto& c : cases) {
    // The line under test sits between a request line and the closing empty line, so it begins
    // right after a line end as a real field does.
    const std::string dump = "GET / HTTP/1.1\r\n" + std::string(c.line) + "\r\n\r\n";
    EXPECT_EQ(maskCredentials(dump), "GET / HTTP/1.1\r\n" + std::string(c.masked) + "\r\n\r\n") << c.line;
  }
}

// The exact-case comparison is enough for whole dumps because names were canonicalised before:
// "CoOkIe" arrives as "Cookie". Both cookie lines are masked separately, while "Authorization:x"
// in the target stays, as it does not begin a line.
TEST(MaskCredentials, WholeDumpWithClientSpelledNames) {
  ParsedRequest parsed{"GET",
                       "/authentication/login?Authorization:x",
                       Http11,
                       {{"HOST", "h"},
                        {"AUTHORIZATION", "Bearer secret"},
                        {"cookie", "a=1"},
                        {"proxy-authorization", "Basic c2VjcmV0"},
                        {"CoOkIe", "b=2"},
                        {"X-Cookie-Jar", "kept"}}};
  EXPECT_EQ(maskCredentials(requestDump(parsed.request)),
            "GET /authentication/login?Authorization:x HTTP/1.1\r\n"
            "Host: h\r\n"
            "Authorization: *\r\n"
            "Cookie: *\r\n"
            "Cookie: *\r\n"
            "Proxy-Authorization: *\r\n"
            "X-Cookie-Jar: kept\r\n"
            "\r\n");
}

// With nothing to mask the text comes back byte for byte, including its final empty line, and
// empty input gives empty output.
TEST(MaskCredentials, KeepsTheClosingEmptyLine) {
  EXPECT_EQ(maskCredentials("GET / HTTP/1.0\r\nConnection: close\r\n\r\n"), "GET / HTTP/1.0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(maskCredentials(""), "");
}

}  // namespace
}  // namespace gatehouse::web::detail
