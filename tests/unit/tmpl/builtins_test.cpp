// The built-in functions: logic, comparison, len, index, slice, print, escaping, call.
#include "tmpl/builtins.hpp"

#include <gtest/gtest.h>

#include "tmpl_support.hpp"

namespace gatehouse::tmpl {
namespace {

using testing::json;
using testing::render;

// Renders short templates and compares either the whole output or a part of the error message.
// Each Case goes through check, which turns its data from JSON into a Value, renders the text and
// picks the comparison by the error flag. One table holds cases that must render and another holds
// cases that must fail. The last test leaves rendering out and looks function names up directly.
struct Case {
  const char* text;
  const char* data;  // nullptr: nil
  const char* want;  // the output, or (when `error`) a part of the error message
  // Rows that must render leave this out. A row that must fail has to set it, or its message would
  // be taken for the expected output.
  bool error = false;
};

// Runs one case with non-fatal checks, so the tables carry on after a failure. When output is
// expected, the error is compared first: a render that fails then shows its message and not just
// missing text.
void check(const Case& c) {
  // Missing data and empty data differ: with nullptr the dot itself is nil and "len ." fails,
  // while "{}" gives an empty map in which .nope is simply absent.
  auto result = render(c.text, c.data ? json(c.data) : Value());
  if (c.error) {
    // The part may stand anywhere, so the template name and position in front of it need not be
    // spelled out. A render that unexpectedly succeeds fails here too, since its error is empty
    // and the search finds nothing.
    EXPECT_NE(result.error.find(c.want), std::string::npos) << c.text << "\n  error: " << result.error;
  } else {
    EXPECT_EQ(result.error, "") << c.text;
    EXPECT_EQ(result.output, c.want) << c.text;
  }
}

// Element text, so '+' prints as &#43; and quotes as &#34;.
TEST(Builtins, Results) {
  // Rows pack several calls together. In the first, "index .l 99" would be out of range but never
  // runs, because "or" stops at "z" and "and" stops at 0. A piped value becomes the last argument:
  // "1 | and 2" means "and 2 1" and gives 1. Strings are measured in bytes, so "héllo" has length
  // 6 and index 1 of "abc" is 98. Slices leave out the end index: 1 to 3 of "abcdef" is "bc".
  // print puts a space only between two neighbours that are both not strings, hence "1 2ab3".
  const Case cases[] = {
      {"{{or 0 \"\" \"z\" (index .l 99)}}|{{and 1 0 (index .l 99)}}|{{and 1 \"w\"}}|{{not .l}}", R"({"l":[1]})",
       "z|0|w|false"},
      {"{{or 0 \"\"}}|{{and 1 2}}|{{1 | and 2}}|{{0 | or \"\"}}", nullptr, "|2|1|0"},
      {"{{eq 3 1 2 3}} {{ne \"a\" \"b\"}} {{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1 2}} {{eq .nope \"\"}}", "{}",
       "true true true true true false false"},
      {"{{eq nil nil}} {{eq .l nil}} {{eq 1.5 1.5}} {{lt 1.5 2.5}} {{eq true true}} {{eq 1 2 3}}",
       R"({"l":[1]})", "true false true true true false"},
      {"{{eq 1 1 .l}}", R"({"l":[1]})", "true"},  // stops at the first match: the list is never compared
      {"{{lt \"B\" \"a\"}} {{lt \"a\" \"\xC3\xA9\"}} {{le 1 1}} {{gt 2 1}} {{ge 2 2}}", nullptr, "true true true true true"},
      {"{{print 1 2 \"a\" \"b\" 3}}|{{println 1 \"a\"}}|{{len \"héllo\"}}|{{index .m \"k\"}}|{{index \"abc\" 1}}|{{index .l 1}}|{{slice \"abcdef\" 1 3}}|{{slice .l 1}}",
       R"({"m":{"k":"v"},"l":[1,2,3]})", "1 2ab3|1 a\n|6|v|98|2|bc|[2 3]"},
      {"{{print}}|{{print nil 1}}|{{print 1.5 true}}|{{println}}", nullptr, "|&lt;nil&gt; 1|1.5 true|\n"},
      {"{{len .l}} {{len .m}} {{index .m \"x\"}}|{{index .n \"a\" \"b\"}}|{{index .l}}", R"({"l":[1,2],"m":{"a":1},"n":{"a":{"b":"c"}}})",
       "2 1 |c|[1 2]"},
      {"{{slice .l}}|{{slice .l 1 2}}|{{slice .l 0 1 3}}|{{slice \"abc\" 3}}|{{slice .l 3 3}}", R"({"l":[1,2,3]})",
       "[1 2 3]|[2]|[1]||[]"},
      {"{{.}}|{{. | html}}|{{html .}}|{{js .}}|{{urlquery .}}", "\"a+<b>'\"",
       "a&#43;&lt;b&gt;&#39;|a+&lt;b&gt;&#39;|a+&lt;b&gt;&#39;|a&#43;\\u003Cb\\u003E\\&#39;|a%2B%3Cb%3E%27"},
      {"{{js \"\\\\\\\"=&\\n\\x01\"}}", nullptr, "\\\\\\&#34;\\u003D\\u0026\\u000A\\u0001"},
      {"{{js \"\\u00e9\\u2028\"}}", nullptr, "\xC3\xA9\\u2028"},
      {"{{js \"\\U000E0001\"}}", nullptr, "\\uDB40\\uDC01"},  // a tag character: a surrogate pair
      {"{{urlquery \"a b~_.-/é\"}}", nullptr, "a&#43;b~_.-%2F%C3%A9"},
      {"{{html .nope}}|{{.nope | html}}|{{html 1 nil \"x\"}}", "{}", "|&lt;no value&gt;|1x"},
      // The built-in itself (inside a pipeline) shows nil as <no value>; the output is then escaped again.
      {"{{printf \"%s\" (html 1 nil \"x\")}}", nullptr, "1&amp;lt;no value&amp;gt;x"},
      {"{{printf \"%s\" (html \"\\x00\")}}", nullptr, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) check(c);
}

// Failures of built-ins, as "error calling NAME: MESSAGE" or an arity message.
TEST(Builtins, Errors) {
  // Several rows mark the edge of something that works in the table above. Slicing "abc" from 3
  // gives an empty string, from 4 it fails. "eq 1 1 .l" matches before it reaches the list, while
  // "eq 1 2 .l" goes on to the list and fails. A missing map key gives nil, which prints as
  // nothing, but indexing that nil with a second key is an error. Whole numbers and fractions do
  // not mix: "lt 1 1.5" is refused. In the last row, $x is declared in one branch and so is
  // unknown in the other.
  const Case cases[] = {
      {"{{lt 1 \"a\"}}", nullptr, "error calling lt: incompatible types for comparison", true},
      {"{{lt 1 1.5}}", nullptr, "error calling lt: incompatible types for comparison", true},
      {"{{lt true false}}", nullptr, "error calling lt: invalid type for comparison", true},
      {"{{lt nil 1}}", nullptr, "error calling lt: invalid type for comparison", true},
      {"{{gt .l .l}}", R"({"l":[1]})", "error calling gt: invalid type for comparison", true},
      {"{{eq 1 \"1\"}}", nullptr, "error calling eq: incompatible types for comparison", true},
      {"{{eq .l 1}}", R"({"l":[1]})", "error calling eq: non-comparable type list", true},
      {"{{eq 1 .m}}", R"({"m":{}})", "error calling eq: non-comparable type map", true},
      {"{{eq 1 2 .l}}", R"({"l":[1]})", "error calling eq: non-comparable type list", true},
      {"{{eq 1}}", nullptr, "error calling eq: missing argument for comparison", true},
      {"{{ne 1}}", nullptr, "wrong number of args for ne: want 2 got 1", true},
      {"{{.s.x}}", R"({"s":"str"})", "can't evaluate field x in type string", true},
      {"{{len 3}}", nullptr, "error calling len: len of type int", true},
      {"{{len .}}", nullptr, "error calling len: len of nil", true},
      {"{{not 1 2}}", nullptr, "wrong number of args for not: want 1 got 2", true},
      {"{{and}}", nullptr, "wrong number of args for and: want at least 1 got 0", true},
      {"{{index . \"a\"}}", nullptr, "error calling index: index of nil", true},
      {"{{index .l 5}}", R"({"l":[1]})", "error calling index: index out of range: 5", true},
      {"{{index .l -1}}", R"({"l":[1]})", "error calling index: index out of range: -1", true},
      {"{{index .l \"a\"}}", R"({"l":[1]})", "error calling index: cannot index slice/array with type string", true},
      {"{{index .l nil}}", R"({"l":[1]})", "error calling index: cannot index slice/array with nil", true},
      {"{{index .m 1}}", R"({"m":{}})", "error calling index: value has type int; should be string", true},
      {"{{index .m nil}}", R"({"m":{}})", "error calling index: value is nil; should be of type string", true},
      {"{{index 1 0}}", nullptr, "error calling index: can't index item of type int", true},
      {"{{index .m \"x\" \"y\"}}", R"({"m":{}})", "error calling index: index of nil", true},
      {"{{slice \"abc\" 4}}", nullptr, "error calling slice: index out of range: 4", true},
      {"{{slice \"abc\" 2 1}}", nullptr, "error calling slice: invalid slice index: 2 > 1", true},
      {"{{slice .l 0 2 1}}", R"({"l":[1,2]})", "error calling slice: invalid slice index: 2 > 1", true},
      {"{{slice \"abc\" 0 1 2}}", nullptr, "error calling slice: cannot 3-index slice a string", true},
      {"{{slice .l 0 1 2 3}}", R"({"l":[1,2]})", "error calling slice: too many slice indexes: 4", true},
      {"{{slice nil}}", nullptr, "error calling slice: slice of nil", true},
      {"{{slice 1}}", nullptr, "error calling slice: can't slice item of type int", true},
      {"{{printf 1}}", nullptr, "error calling printf: wrong type for value; expected string; got int", true},
      {"{{call .}}", nullptr, "error calling call: call of nil", true},
      {"{{call \"f\" 1}}", nullptr, "error calling call: non-function of type string", true},
      {"{{range .}}{{end}}", "\"abc\"", "range can't iterate over abc", true},
      {"{{range $i, $e := 3}}{{end}}", nullptr, "can't use 3 to iterate over more than one variable", true},
      {"{{. 1}}", nullptr, "can't give argument to non-function .", true},
      {"{{1 | .a}}", "{}", "can't give argument to non-function .a", true},
      {"{{nil}}", nullptr, "nil is not a command", true},
      {"{{if .c}}{{$x := 1}}{{else}}{{$x}}{{end}}", R"({"c":false})", "undefined variable: $x", true},
  };
  for (const Case& c : cases) check(c);
}

// The lookup is case-sensitive, so "Printf" is not found. "template" is an action of the language
// and not a function, so it must not be found either.
TEST(Builtins, LookupKnowsOnlyTheBuiltins) {
  EXPECT_EQ(findBuiltin("printf"), ast::Builtin::Printf);
  EXPECT_EQ(findBuiltin("urlquery"), ast::Builtin::Urlquery);
  EXPECT_EQ(findBuiltin("Printf"), std::nullopt);
  EXPECT_EQ(findBuiltin("template"), std::nullopt);
  // For these three, the spelling of a built-in must lead back to the same built-in, which ties
  // the two directions of the mapping together.
  for (auto b : {ast::Builtin::And, ast::Builtin::Ge, ast::Builtin::Call}) EXPECT_EQ(findBuiltin(builtinSpelling(b)), b);
}

}  // namespace
}  // namespace gatehouse::tmpl
