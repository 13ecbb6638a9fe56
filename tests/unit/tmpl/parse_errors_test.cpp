// Parse errors: exact messages with file name and line, for lexical and grammatical faults.
#include "tmpl/parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gatehouse::tmpl {
namespace {

// Parses under the fixed name t.tmpl, which is why the expected messages carry it. Success is
// returned as "(parsed)", so a table can list accepted input beside faults, and each failure is
// also checked to be of the Parse kind.
std::string parseError(std::string_view text) {
  auto parsed = parseFile("t.tmpl", text);
  if (parsed) return "(parsed)";
  EXPECT_EQ(parsed.error().kind, Error::Kind::Parse);
  return parsed.error().message;
}

// The views point at string literals, which outlive the table.
struct Row {
  std::string_view text;
  std::string_view want;
};

// A variable ends with the block that declares it, so $y from inside an if is undefined after its
// end, and a define body starts with $ alone. Loop control depends on where the text stands: the
// else branch of a range is outside that range, and a template called from a range is not inside
// it.
TEST(ParseErrors, Structure) {
  const Row rows[] = {
      {"{{if .x}}a", "template: t.tmpl:1: unexpected EOF"},
      {"a\n{{end}}", "template: t.tmpl:2: unexpected {{end}}"},
      {"{{else}}", "template: t.tmpl:1: unexpected {{else}}"},
      {"{{if 1}}{{else}}{{else}}{{end}}", "template: t.tmpl:1: expected end; found {{else}}"},
      {"{{range 1}}{{else if 1}}{{end}}", "template: t.tmpl:1: unexpected <if> in input"},
      {"{{if 1}}{{else with 1}}{{end}}", "template: t.tmpl:1: unexpected <with> in input"},
      {"{{nosuch 1}}", "template: t.tmpl:1: function \"nosuch\" not defined"},
      {"{{if true}}{{$y := 1}}{{end}}{{$y}}", "template: t.tmpl:1: undefined variable \"$y\""},
      {"{{$x = 1}}", "template: t.tmpl:1: undefined variable \"$x\""},
      {"{{define \"d\"}}{{$}}{{$x}}{{end}}", "template: t.tmpl:1: undefined variable \"$x\""},
      {"{{break}}", "template: t.tmpl:1: {{break}} outside {{range}}"},
      {"{{range .}}{{else}}{{continue}}{{end}}", "template: t.tmpl:1: {{continue}} outside {{range}}"},
      {"{{range .}}{{template \"x\"}}{{end}}{{define \"x\"}}{{break}}{{end}}", "template: t.tmpl:1: {{break}} outside {{range}}"},
      {"{{range .}}{{break 1}}{{end}}", "template: t.tmpl:1: unexpected \"1\" in {{break}}"},
      {"a\n{{define \"x\"}}1{{end}}\n{{define \"x\"}}2{{end}}", "template: t.tmpl:3: template: multiple definition of template \"x\""},
      {"{{define \"t.tmpl\"}}1{{end}}x\n", "template: t.tmpl:2: template: multiple definition of template \"t.tmpl\""},
      {"{{if .x}}{{define \"y\"}}{{end}}{{end}}", "template: t.tmpl:1: unexpected <define> in command"},
      {"{{define \"a\"}}{{define \"b\"}}{{end}}{{end}}", "template: t.tmpl:1: unexpected <define> in command"},
      {"{{define x}}{{end}}", "template: t.tmpl:1: unexpected \"x\" in define clause"},
      {"{{define \"x\" 1}}{{end}}", "template: t.tmpl:1: unexpected \"1\" in define clause"},
      {"{{define \"x\"}}{{else}}{{end}}", "template: t.tmpl:1: unexpected {{else}} in define clause"},
      {"{{template x}}", "template: t.tmpl:1: unexpected \"x\" in template clause"},
      {"{{block \"b\"}}{{end}}", "template: t.tmpl:1: missing value for block clause"},
      {"{{1 | 2}}", "template: t.tmpl:1: non executable command in pipeline stage 2"},
      {"{{1 | print | .}}", "template: t.tmpl:1: non executable command in pipeline stage 3"},
      {"{{range $a, $b, $c := .}}{{end}}", "template: t.tmpl:1: too many declarations in range"},
      {"{{$a, $b := 1}}", "template: t.tmpl:1: too many declarations in command"},
      {"{{range $a, 3}}{{end}}", "template: t.tmpl:1: range can only initialize variables"},
      {"{{}}", "template: t.tmpl:1: missing value for command"},
      {"{{if}}{{end}}", "template: t.tmpl:1: missing value for if"},
      {"{{with}}{{end}}", "template: t.tmpl:1: missing value for with"},
      {"{{range}}{{end}}", "template: t.tmpl:1: missing value for range"},
      {"{{()}}", "template: t.tmpl:1: missing value for parenthesized pipeline"},
      {"{{\"a\".b}}", "template: t.tmpl:1: unexpected . after term \"\\\"a\\\"\""},
      {"{{..b}}", "template: t.tmpl:1: unexpected . after term \".\""},
      {"{{print ,}}", "template: t.tmpl:1: unexpected \",\" in operand"},
      {"{{end 1}}", "template: t.tmpl:1: unexpected \"1\" in end"},
      {"{{else 1}}", "template: t.tmpl:1: unexpected \"1\" in else"},
      {"{{if 1 :=}}{{end}}", "template: t.tmpl:1: unexpected \":=\" in operand"},
      {"{{\"abcdefghijkl\" \"x\" | 1 }}", "template: t.tmpl:1: non executable command in pipeline stage 2"},
      {"{{print | \"abcdefghijkl\" }}", "template: t.tmpl:1: non executable command in pipeline stage 2"},
      {"{{(1 \"abcdefghijklmnop\"}}", "template: t.tmpl:1: unclosed left paren"},
      {"{{if 1 \"abcdefghijklmnop\")}}", "template: t.tmpl:1: unexpected right paren"},
      {"{{$x := 1}}{{$x.y := 2}}", "template: t.tmpl:1: unexpected \":=\" in operand"},
  };
  // The rows share this one assertion, so the template text is printed to tell which row failed.
  for (const Row& row : rows) EXPECT_EQ(parseError(row.text), row.want) << row.text;
}

TEST(ParseErrors, Lexical) {
  const Row rows[] = {
      {"{{/* c */ }}", "template: t.tmpl:1: comment ends before closing delimiter"},
      {"x\n{{/* c", "template: t.tmpl:2: unclosed comment"},
      {"{{\"abc}}", "template: t.tmpl:1: unterminated quoted string"},
      {"{{\"a\nb\"}}", "template: t.tmpl:1: unterminated quoted string"},
      {"{{`abc}}", "template: t.tmpl:1: unterminated raw quoted string"},
      {"{{'a}}", "template: t.tmpl:1: unterminated character constant"},
      {"x\n{{.a\n", "template: t.tmpl:3: unclosed action started at t.tmpl:2"},
      {"{{.a", "template: t.tmpl:1: unclosed action"},
      {"{{if\n\"a}}", "template: t.tmpl:2: unterminated quoted string in action started at t.tmpl:1"},
      {"{{$x=1}}", "template: t.tmpl:1: bad character U+003D '='"},
      {"{{.a@}}", "template: t.tmpl:1: bad character U+0040 '@'"},
      {"{{@}}", "template: t.tmpl:1: unrecognized character in action: U+0040 '@'"},
      {"{{\x01}}", "template: t.tmpl:1: unrecognized character in action: U+0001"},
      {"{{:}}", "template: t.tmpl:1: expected :="},
      {"{{)}}", "template: t.tmpl:1: unexpected right paren"},
      {"{{(1}}", "template: t.tmpl:1: unclosed left paren"},
      {"{{3x}}", "template: t.tmpl:1: bad number syntax: \"3x\""},
      {"{{1.5i}}", "template: t.tmpl:1: complex numbers are not supported: \"1.5i\""},
      {"{{08}}", "template: t.tmpl:1: illegal number syntax: \"08\""},
      {"{{1__0}}", "template: t.tmpl:1: illegal number syntax: \"1__0\""},
      {"{{_1}}", "template: t.tmpl:1: function \"_1\" not defined"},
      {"{{1_}}", "template: t.tmpl:1: illegal number syntax: \"1_\""},
      {"{{0x_1}}", "(parsed)"},
      {"{{9223372036854775808}}", "template: t.tmpl:1: integer overflow: \"9223372036854775808\""},
      {"{{-9223372036854775808}}", "(parsed)"},
      {"{{1e400}}", "template: t.tmpl:1: illegal number syntax: \"1e400\""},
      {"{{\"\\q\"}}", "template: t.tmpl:1: malformed string literal: \"\\q\""},
      {"{{\"\\400\"}}", "template: t.tmpl:1: malformed string literal: \"\\400\""},
      {"{{\"\\ud800\"}}", "template: t.tmpl:1: malformed string literal: \"\\ud800\""},
      {"{{'ab'}}", "template: t.tmpl:1: malformed character constant: 'ab'"},
      {"{{''}}", "template: t.tmpl:1: malformed character constant: ''"},
      {"{{'\\\"'}}", "template: t.tmpl:1: malformed character constant: '\\\"'"},
  };
  // "(parsed)" rows pass through the same comparison, so input that should be accepted fails here
  // if it starts to give an error.
  for (const Row& row : rows) EXPECT_EQ(parseError(row.text), row.want) << row.text;
}

// Lines count every LF: in text, inside actions, in raw strings and in trimmed or commented text.
TEST(ParseErrors, Lines) {
  const Row rows[] = {
      {"{{`a\nb`}}\n{{nosuch}}", "template: t.tmpl:3: function \"nosuch\" not defined"},
      {"a\n{{- 1 -}}\n\n{{nosuch}}", "template: t.tmpl:4: function \"nosuch\" not defined"},
      {"{{/*\n\n*/}}{{nosuch}}", "template: t.tmpl:3: function \"nosuch\" not defined"},
      {"{{if\n1\n}}\n", "template: t.tmpl:4: unexpected EOF"},
      {"{{print\n  nosuch}}", "template: t.tmpl:2: function \"nosuch\" not defined"},
      {"\r\n\r\n{{end}}", "template: t.tmpl:3: unexpected {{end}}"},
  };
  for (const Row& row : rows) EXPECT_EQ(parseError(row.text), row.want) << row.text;
}

TEST(ParseErrors, NestingIsBounded) {
  // Writes all openings and then all closings. An empty close leaves the constructs open, which
  // shows that the depth error comes before any complaint about a missing end.
  auto nested = [](int depth, std::string_view open, std::string_view close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_EQ(parseError(nested(100, "{{if 1}}", "{{end}}")), "(parsed)");
  // One level over the limit fails even though each if has its end.
  EXPECT_EQ(parseError(nested(101, "{{if 1}}", "{{end}}")), "template: t.tmpl:1: nesting too deep (limit 100)");
  // Parentheses count towards the limit as blocks do. Only the first 41 characters are compared,
  // which stops just after "(lim". The innermost pair is empty, but the depth error is raised
  // before the parser gets there.
  EXPECT_EQ(parseError("{{print " + nested(101, "(", ")") + "}}").substr(0, 41), "template: t.tmpl:1: nesting too deep (lim");
  // Far beyond the limit the parser still answers with the error rather than running out of stack.
  EXPECT_EQ(parseError(nested(100000, "{{with 1}}", "")), "template: t.tmpl:1: nesting too deep (limit 100)");
  // Nothing closes these parentheses, and the depth is still what gets reported.
  EXPECT_EQ(parseError("{{" + nested(100000, "(", "")), "template: t.tmpl:1: nesting too deep (limit 100)");
}

// A token in a message is cut to its first ten characters, with the dots placed after the closing
// quote: the sixteen letters abcdefghijklmnop appear as "abcdefghij"... in the define clause.
TEST(ParseErrors, TokensAreShownShort) {
  EXPECT_EQ(parseError("{{define \"x\" abcdefghijklmnop}}"),
            "template: t.tmpl:1: unexpected \"abcdefghij\"... in define clause");
  // A token within ten characters is shown whole and without dots.
  EXPECT_EQ(parseError("{{template \"x\" | }}"), "template: t.tmpl:1: unexpected \"|\" in template clause");
  // The token is shown as it stands in the source, so the opening backtick takes one of the ten
  // places and only nine letters follow.
  EXPECT_EQ(parseError("{{define `abcdefghijklmnop` `abcdefghijklmnop`}}"),
            "template: t.tmpl:1: unexpected \"`abcdefghi\"... in define clause");
}

}  // namespace
}  // namespace gatehouse::tmpl
