// Tests of request-target forms, the path/query split and percent-decoding of the path.
#include "http/target.hpp"

#include <gtest/gtest.h>

#include <string>

#include "guarded_bytes.hpp"

namespace gatehouse::http {
namespace {

// Runs splitTarget and decodePath over tables of inputs with their expected results. The split
// only recognizes the form and cuts the target into path and query, leaving percent escapes as
// they came. Decoding is a separate step on the path, checked by its own table. Both functions
// report success by their return value and write the result to an argument, so the tests look at
// the return value first and at the result only when the input was accepted.
struct SplitRow {
  std::string_view method;
  std::string_view target;
  // In a row with false here, the fields below are fillers (O and empty text) and are never
  // compared.
  bool accepted;
  TargetForm form;
  std::string_view rawPath;
  // Everything after the first question mark, so "/a?b?c" gives "b?c". Escapes are not checked
  // here: "%zz" passes in a query but is refused in a path. Control characters are refused in
  // both.
  std::string_view rawQuery;
  // Tells an empty query from no query: rawQuery is empty for both "/a?" and "/", but only the
  // first sets this.
  bool hasQuery;
};

// The aliases keep the table columns narrow. A is taken by Absolute, so Asterisk gets S.
constexpr auto O = TargetForm::Origin;
constexpr auto A = TargetForm::Absolute;
constexpr auto S = TargetForm::Asterisk;
constexpr auto C = TargetForm::Authority;

// clang-format off
const SplitRow SplitRows[] = {
    {"GET",     "/",                            true,  O, "/",          "",       false},
    {"GET",     "/a/b//c/../d",                 true,  O, "/a/b//c/../d", "",     false},
    {"GET",     "/a?",                          true,  O, "/a",         "",       true},
    {"GET",     "/a?b?c",                       true,  O, "/a",         "b?c",    true},
    {"GET",     "/%41%2f?%zz",                  true,  O, "/%41%2f",    "%zz",    true},
    {"GET",     "/a#frag",                      true,  O, "/a#frag",    "",       false},
    {"GET",     "/\xc3\xa9",                    true,  O, "/\xc3\xa9",  "",       false},  // UTF-8 passes
    {"OPTIONS", "*",                            true,  S, "*",          "",       false},
    {"GET",     "http://h",                     true,  A, "",           "",       false},
    {"GET",     "http://h?q",                   true,  A, "",           "q",      true},
    {"GET",     "HTTP://h.example:8080/p?q",    true,  A, "/p",         "q",      true},
    {"GET",     "http://h:/p",                  true,  A, "/p",         "",       false},  // empty port
    {"GET",     "http://u%20:p@h/p",            true,  A, "/p",         "",       false},
    {"GET",     "http://[fe80::1%25eth0]:1/",   true,  A, "/",          "",       false},
    {"GET",     "http://10.0.0.1:80/",          true,  A, "/",          "",       false},
    {"GET",     "http:/p",                      true,  A, "/p",         "",       false},
    {"GET",     "urn:isbn:0451450523",          true,  A, "",           "",       false},  // opaque
    {"GET",     "a+b-c.d://h/",                 true,  A, "/",          "",       false},
    {"CONNECT", "example.com:443",              true,  C, "",           "",       false},
    {"CONNECT", "[::1]:443",                    true,  C, "",           "",       false},
    {"CONNECT", "/tunnel",                      true,  O, "/tunnel",    "",       false},
    {"CONNECT", "http://h:1/",                  true,  A, "/",          "",       false},
    {"GET",     "",                             false, O, "",           "",       false},
    {"GET",     "a",                            false, O, "",           "",       false},  // neither path nor URL
    {"GET",     ":a",                           false, O, "",           "",       false},  // empty scheme
    {"GET",     "1a:b",                         false, O, "",           "",       false},
    {"GET",     "h_t:b",                        false, O, "",           "",       false},  // "_" not in a scheme
    {"GET",     "**",                           false, O, "",           "",       false},
    {"GET",     "/%",                           false, O, "",           "",       false},
    {"GET",     "/%4",                          false, O, "",           "",       false},
    {"GET",     "/%4g",                         false, O, "",           "",       false},
    {"GET",     "/a\tb",                        false, O, "",           "",       false},
    {"GET",     "/a?\x1b",                      false, O, "",           "",       false},
    {"GET",     "/\x7f",                        false, O, "",           "",       false},
    {"GET",     "http://h:8o/",                 false, O, "",           "",       false},
    {"GET",     "http://h:1:2/",                false, O, "",           "",       false},
    {"GET",     "http://h\"/",                  false, O, "",           "",       false},
    {"GET",     "http://h%zz/",                 false, O, "",           "",       false},
    {"GET",     "http://[::1/",                 false, O, "",           "",       false},
    {"GET",     "http://[::1]x/",               false, O, "",           "",       false},
    {"GET",     "http://a@b@c/",                false, O, "",           "",       false},  // "@" in userinfo
    {"GET",     "http://h/%zz",                 false, O, "",           "",       false},
    {"CONNECT", ":443",                         false, O, "",           "",       false},  // no host
};
// clang-format on

TEST(SplitTarget, AcceptsTheFourFormsAndSplitsPathFromQuery) {
  for (const SplitRow& row : SplitRows) {
    // A string literal has a zero byte after its text, which could hide a read one past the end,
    // so the parser gets this object's view and not row.target itself.
    testutil::GuardedBytes target(row.target);
    // Created anew for each row, so a field that splitTarget forgets to set cannot pass with the
    // value of the row before.
    TargetParts parts;
    // All rows fail on the same source lines, so the trace has to say which method and target were
    // being tried.
    SCOPED_TRACE(std::string(row.method) + " " + std::string(row.target));
    // A wrong verdict ends the whole test and later rows are not run. The field checks below let
    // the loop go on.
    ASSERT_EQ(splitTarget(row.method, target.view(), parts), row.accepted);
    if (!row.accepted) continue;
    EXPECT_EQ(parts.form, row.form);
    EXPECT_EQ(parts.rawPath, row.rawPath);
    EXPECT_EQ(parts.rawQuery, row.rawQuery);
    EXPECT_EQ(parts.hasQuery, row.hasQuery);
  }
}

// Both calls write to the same parts, so the second must also replace the Absolute form left by
// the first.
TEST(SplitTarget, TakesABareHostAndPortOnlyForConnect) {
  TargetParts parts;
  // For other methods "example.com:443" reads as scheme "example.com" and an opaque rest.
  ASSERT_TRUE(splitTarget("GET", "example.com:443", parts));
  EXPECT_EQ(parts.form, TargetForm::Absolute);
  ASSERT_TRUE(splitTarget("CONNECT", "example.com:443", parts));
  EXPECT_EQ(parts.form, TargetForm::Authority);
}

// Each escape becomes one byte, with hex digits in either case, and a percent sign without two hex
// digits after it fails the whole path. After decoding, an escaped slash looks like a separator:
// "/a%2Fb%2f" becomes "/a/b/". Code that must tell them apart has to work on the raw path.
TEST(DecodePath, DecodesEscapesAndRefusesMalformedOnes) {
  struct Row {
    std::string_view raw;
    bool ok;
    // The "%00" row gives its length, 3, because a view made from the pointer alone would stop at
    // the zero byte and hold just the slash.
    std::string_view decoded;
  };
  const Row rows[] = {
      {"", true, ""},
      {"/health", true, "/health"},
      {"/a%20b", true, "/a b"},
      {"/a%2Fb%2f", true, "/a/b/"},
      {"/%41%62%7e", true, "/Ab~"},
      {"/%00x", true, std::string_view("/\0x", 3)},
      {"/a+b", true, "/a+b"},  // "+" is a plus in a path
      {"%25%32%35", true, "%25"},  // decoded once only
      {"/%", false, ""},
      {"/%a", false, ""},
      {"/%ag", false, ""},
      {"/%%41", false, ""},
  };
  // One string serves all rows and starts non-empty. The first row expects an empty result, so it
  // fails if decodePath appends to the string or leaves it untouched.
  std::string out = "stale";
  for (const Row& row : rows) {
    testutil::GuardedBytes raw(row.raw);
    EXPECT_EQ(decodePath(raw.view(), out), row.ok) << row.raw;
    // What the string holds after a failure is left open.
    if (row.ok) {
      EXPECT_EQ(out, row.decoded) << row.raw;
    }
  }
}

}  // namespace
}  // namespace gatehouse::http
