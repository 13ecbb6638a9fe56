// Route table: path cleaning, exact lookup, registration checks, trailing-slash redirects.
#include "web/routes.hpp"

#include <gtest/gtest.h>

#include "web/handler_name.hpp"
#include "web/redirect.hpp"

namespace gatehouse::testing {
// A handler with external linkage, so that its symbol name is known.
void sampleHandler(web::Context&) {}
}  // namespace gatehouse::testing

namespace gatehouse::web {
namespace {

// The handlers do nothing, because these tests look only at how many there are. A length of 0
// skips the loop and gives the empty chain that registration refuses.
Chain chainOf(std::size_t length) {
  Chain chain;
  for (std::size_t i = 0; i < length; ++i) chain.push_back({[](Context&) {}, "h"});
  return chain;
}

// Each call builds a fresh table, so a route added in one test can't collide with another's. Both
// routes are GET only, which is why the HEAD and POST rows below expect no match.
RouteTable serviceRoutes() {
  RouteTable routes;
  routes.add("GET", "/health", chainOf(3));
  routes.add("GET", "/authentication/login", chainOf(3));
  return routes;
}

// The query text and the presence of "?" are passed separately, since "/health/?" has an empty
// query but still a question mark. The defaults describe a request with no "?" at all.
http::Request requestFor(std::string_view method, std::string_view path, std::string_view rawQuery = {},
                         bool hasQuery = false) {
  http::Request request;
  request.method = method;
  request.path = path;
  request.rawQuery = rawQuery;
  request.hasQuery = hasQuery;
  return request;
}

TEST(CleanRoutePath, JoinsToRootAndKeepsTrailingSlash) {
  struct Case {
    std::string_view path, want;
  };
  // In the last row ".." removes "b", the doubled slash collapses and the ending slash stays,
  // giving "/a/". "/a/./b/." ends in a dot segment rather than a slash, so its result has no
  // trailing slash.
  const Case cases[] = {
      {"/", "/"},
      {"/health", "/health"},
      {"/authentication/login", "/authentication/login"},
      {"/a/", "/a/"},
      {"//a//b", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},        // nothing above the root
      {"/a/..", "/"},
      {"/a/../", "/"},        // the root keeps its single slash
      {"/a/b/..//", "/a/"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanRoutePath(c.path), c.want) << c.path;
}

TEST(RouteTable, MatchesMethodAndPathExactly) {
  RouteTable routes = serviceRoutes();
  struct Case {
    std::string_view method, path;
    bool found;
  };
  const Case cases[] = {
      {"GET", "/health", true},
      {"GET", "/authentication/login", true},
      {"get", "/health", false},     // methods are case-sensitive
      {"HEAD", "/health", false},    // no route of that method
      {"POST", "/health", false},
      {"GET", "/Health", false},     // paths are case-sensitive
      {"GET", "/health/", false},    // a redirect, not a match
      {"GET", "//health", false},    // request paths are not cleaned
      {"GET", "/./health", false},
      {"GET", "/", false},
      {"GET", "", false},
      {"GET", "/authentication", false},
  };
  for (const Case& c : cases) {
    const Route* route = routes.find(c.method, c.path);
    EXPECT_EQ(route != nullptr, c.found) << c.method << " " << c.path;
    // Rows that expect no match leave a null pointer here, and a failed EXPECT above doesn't stop
    // the loop, so the pointer is checked before use.
    if (route != nullptr) {
      EXPECT_EQ(route->path, c.path);
    }
  }
}

TEST(RouteTable, RegistrationChecksEndTheProcess) {
  // EXPECT_EXIT runs its statement in a child process and matches the message against stderr, so
  // the exit with code 2 doesn't end the test run.
  EXPECT_EXIT(RouteTable().add("GET", "health", chainOf(1)), ::testing::ExitedWithCode(2),
              "path must begin with '/'");
  EXPECT_EXIT(RouteTable().add("", "/health", chainOf(1)), ::testing::ExitedWithCode(2),
              "HTTP method can not be empty");
  EXPECT_EXIT(RouteTable().add("GET", "/health", chainOf(0)), ::testing::ExitedWithCode(2),
              "there must be at least one handler");
  // 63 is the shortest refused length; a chain of 62 is accepted in the next test.
  EXPECT_EXIT(RouteTable().add("GET", "/health", chainOf(63)), ::testing::ExitedWithCode(2), "too many handlers");
  EXPECT_EXIT(
      {
        RouteTable routes = serviceRoutes();
        routes.add("GET", "/health", chainOf(1));
      },
      ::testing::ExitedWithCode(2), "handlers are already registered for path '/health'");
  // The path is cleaned before the duplicate check.
  EXPECT_EXIT(
      {
        RouteTable routes = serviceRoutes();
        routes.add("GET", "//health", chainOf(1));
      },
      ::testing::ExitedWithCode(2), "handlers are already registered for path '/health'");
}

TEST(RouteTable, AcceptsTheLongestChainAndOtherMethods) {
  RouteTable routes;
  routes.add("GET", "/x", chainOf(62));
  // Were duplicates judged by path alone, this call would end the process.
  routes.add("POST", "/x", chainOf(1));  // same path, another method
  // ASSERT rather than EXPECT, because the next line dereferences the result.
  ASSERT_NE(routes.find("GET", "/x"), nullptr);
  EXPECT_EQ(routes.find("GET", "/x")->chain.size(), 62u);
  EXPECT_EQ(routes.find("POST", "/x")->chain.size(), 1u);
}

TEST(TrailingSlashRedirect, AppliesOnlyToARoutePathWithOneSlashAppended) {
  RouteTable routes = serviceRoutes();
  struct Case {
    std::string_view method, path, rawQuery;
    bool hasQuery;
    std::string_view wantTarget;  // empty: no redirect
  };
  const Case cases[] = {
      {"GET", "/health/", "", false, "/health"},
      {"GET", "/authentication/login/", "", false, "/authentication/login"},
      {"GET", "/authentication/login/", "a=1&b=%3C", true, "/authentication/login?a=1&b=%3C"},
      {"GET", "/health/", "", true, "/health?"},  // a bare "?" is kept
      {"GET", "/health//", "", false, ""},        // two slashes
      {"GET", "/", "", false, ""},                // the root is never redirected
      {"GET", "//", "", false, ""},
      {"GET", "/Health/", "", false, ""},
      {"HEAD", "/health/", "", false, ""},        // no HEAD routes
      {"POST", "/health/", "", false, ""},
      {"GET", "/authentication/", "", false, ""},
  };
  for (const Case& c : cases) {
    // The path and the query go in separately, and the target joins them again:
    // "/authentication/login/" with "a=1&b=%3C" drops the slash and then appends "?a=1&b=%3C",
    // with the escape left as it was received.
    auto redirect = trailingSlashRedirect(routes, requestFor(c.method, c.path, c.rawQuery, c.hasQuery));
    if (c.wantTarget.empty()) {
      EXPECT_FALSE(redirect) << c.method << " " << c.path;
      // Without a redirect there is nothing to read below, so the row ends here.
      continue;
    }
    ASSERT_TRUE(redirect) << c.method << " " << c.path;
    EXPECT_EQ(redirect->status, 301);
    EXPECT_EQ(redirect->target, c.wantTarget);
    // The route path leaves out the query, unlike the target, so adding one slash must give back
    // the request path exactly, even in rows with a query.
    EXPECT_EQ(redirect->routePath + "/", c.path);
  }
}

TEST(TrailingSlashRedirect, NeverAppliesToAnotherMethodEvenWithItsOwnRoute) {
  // A 301 would let the client repeat the request as a GET.
  RouteTable routes;
  // Both methods have a route at "/x", so a lookup without the slash would succeed; only the check
  // on the method can make the results below false.
  routes.add("POST", "/x", chainOf(1));
  routes.add("HEAD", "/x", chainOf(1));
  EXPECT_FALSE(trailingSlashRedirect(routes, requestFor("POST", "/x/")));
  EXPECT_FALSE(trailingSlashRedirect(routes, requestFor("HEAD", "/x/")));
}

TEST(TrailingSlashRedirect, LocationEncodesHighBytesAndBodyEscapesMarkup) {
  struct Case {
    std::string_view target, location, body;
  };
  // The two outputs treat the same target differently. The location turns the bytes c3 a9 into
  // "%c3%a9" and leaves quotes and angle brackets alone; the body keeps those bytes raw and
  // replaces the ampersand, quotes and angle brackets with entities.
  const Case cases[] = {
      {"/health", "/health", "<a href=\"/health\">Moved Permanently</a>.\n\n"},
      {"/x?q=\xc3\xa9&r='\"<>", "/x?q=%c3%a9&r='\"<>",
       "<a href=\"/x?q=\xc3\xa9&amp;r=&#39;&#34;&lt;&gt;\">Moved Permanently</a>.\n\n"},
      {"/\x80\xff", "/%80%ff", "<a href=\"/\x80\xff\">Moved Permanently</a>.\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locationOf(c.target), c.location);
    EXPECT_EQ(redirectBody(c.target), c.body);
  }
  // The fixed markup takes 35 bytes, counting the two line feeds: 35 + 7 for "/health" is 42, and
  // 35 + 21 for "/authentication/login" is 56.
  EXPECT_EQ(redirectBody("/health").size(), 42u);
  EXPECT_EQ(redirectBody("/authentication/login").size(), 56u);
}

TEST(HandlerName, NamesTheFunctionWithoutItsParameters) {
  EXPECT_EQ(handlerName(&gatehouse::testing::sampleHandler), "gatehouse::testing::sampleHandler");
  ChainHandler entry = namedHandler(&gatehouse::testing::sampleHandler);
  EXPECT_EQ(entry.name, "gatehouse::testing::sampleHandler");
  // A correct name doesn't show that the function was stored, so that is checked separately.
  EXPECT_TRUE(static_cast<bool>(entry.func));
}

}  // namespace
}  // namespace gatehouse::web
