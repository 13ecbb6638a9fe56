// End-to-end tests of contextual escaping: templates parsed, prepared and executed through a Set.
#include "tmpl/set.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tmpl/sink.hpp"
#include "tmpl/value.hpp"

namespace gatehouse::tmpl {
namespace {

class StringSink : public Sink {
 public:
  // Output may arrive in several pieces, so they are appended. The bytes are copied, which keeps
  // the text valid after the caller's view has gone.
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// Takes a view so that a std::string built with an explicit length keeps its embedded NULs; a bare
// literal ends at its first NUL.
Value str(std::string_view text) { return Value(std::string(text)); }
Value num(std::int64_t n) { return Value(n); }
Value list(std::initializer_list<Value> items) { return Value(Value::List(items)); }
Value map(std::initializer_list<std::pair<const std::string, Value>> entries) { return Value(Value::Map(entries)); }

// Either want or error decides a row: with an empty error the output must equal want exactly,
// otherwise want is not read at all.
struct Case {
  const char* name;
  std::string text;   // parsed as t.tmpl and executed under that name
  Value data;
  std::string want;   // the whole output
  std::string error;  // when not empty: execute fails with a message containing this; output stays empty
};

// Each case gets a Set of its own, since a failed preparation sticks to its Set. The ASSERT macros
// return from this function only, so runAll goes on with the next case after a fatal failure.
void run(const Case& c) {
  SCOPED_TRACE(c.name);
  Set set;
  // Parsing must succeed even for rows that expect an error: a template in a bad context is still
  // well formed, and the fault only shows when execute prepares it.
  const auto parsed = set.parse("t.tmpl", c.text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  StringSink sink;
  const auto executed = set.execute("t.tmpl", c.data, sink);
  if (c.error.empty()) {
    ASSERT_TRUE(executed.has_value()) << c.text << "\n  " << executed.error().message;
    EXPECT_EQ(sink.text, c.want) << c.text;
    return;
  }
  ASSERT_FALSE(executed.has_value()) << c.text << "\n  printed: " << sink.text;
  // A substring is enough, so a row can quote just the part of the message that it is about, such
  // as the context a template ends in.
  EXPECT_NE(executed.error().message.find(c.error), std::string::npos)
      << c.text << "\n  message: " << executed.error().message << "\n  wanted:  " << c.error;
  EXPECT_EQ(sink.text, "") << "a preparation failure must come before any output";
}

void runAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) run(c);
}

// The same text as in the first row of the escapers' Markup test, so a difference between the two
// results points at the choice of escaper and not at the escaper itself.
const std::string Specials = "<b>\"Tom\" & 'Jerry'+1</b>-->";

// Covers values between tags, in RCDATA elements and in HTML comments. Comments are dropped
// together with the values inside them. This is why a stray '<' has to be escaped: in "<<!-- c
// -->b", removing the comment would otherwise join '<' and 'b' into the start of a tag.
TEST(EscapingTest, ElementTextRcdataAndComments) {
  // html and urlquery take the place of the default escaper instead of running before it, so '+'
  // survives html but not a plain value. js is an ordinary function, so its result is escaped once
  // more and its \' ends as "\&#39;". A piped value comes after the written arguments: 3 piped
  // into "html 1 2" prints "1 2 3". A missing value is left out as an argument but printed as "no
  // value" when piped.
  runAll({
      {"specials", "<p>{{.}}</p>", str(Specials),
       "<p>&lt;b&gt;&#34;Tom&#34; &amp; &#39;Jerry&#39;&#43;1&lt;/b&gt;--&gt;</p>", ""},
      {"NUL", "{{.}}", str(std::string("a\0b", 3)), "a\uFFFDb", ""},
      {"non-ASCII", "{{.}}", str("é€😀\u2028"), "é€😀\u2028", ""},
      {"stray <", "<!DOCTYPE html>1 < 2 <<!-- c -->b", Value(), "<!DOCTYPE html>1 &lt; 2 &lt;b", ""},
      {"< before a value", "x <{{.}}", str("script>"), "x &lt;script&gt;", ""},
      {"HTML comment", "a<!-- {{.}} -->b", str("x"), "ab", ""},
      {"comment close in value", "a<!-- {{.}} -->b{{.}}", str("-->"), "ab--&gt;", ""},
      {"RCDATA", "<textarea>{{.}}</textarea><title>{{.}}</title>", str("</textarea><script>"),
       "<textarea>&lt;/textarea&gt;&lt;script&gt;</textarea><title>&lt;/textarea&gt;&lt;script&gt;</title>", ""},
      {"non-strings", "{{.l}}|{{.m}}|{{.n}}|{{.b}}|{{.z}}",
       map({{"l", list({num(1), str("a")})}, {"m", map({{"k", str("<v>")}})}, {"n", num(-4)}, {"b", Value(true)}}),
       "[1 a]|map[k:&lt;v&gt;]|-4|true|", ""},
      {"html not doubled", "{{.}}|{{. | html}}|{{html .}}|{{js .}}|{{urlquery .}}", str("a+<b>'"),
       "a&#43;&lt;b&gt;&#39;|a+&lt;b&gt;&#39;|a+&lt;b&gt;&#39;|a&#43;\\u003Cb\\u003E\\&#39;|a%2B%3Cb%3E%27", ""},
      {"html of missing", "[{{html .nope}}][{{.nope | html}}][{{urlquery .nope 1}}]", map({}), "[][&lt;no value&gt;][1]", ""},
      {"html several args", "{{html 1 2 \"<\" .nope 3}}", map({}), "1 2&lt;3", ""},
      {"piped html keeps its arguments", "{{\"x\" | html 1}}|{{.nope | html \"<\"}}|{{3 | html 1 2}}", map({}),
       "1x|&lt;&lt;no value&gt;|1 2 3", ""},
      {"declaration prints nothing", "<a href=\"{{$x := .}}{{$x}}\">", str("javascript:x"), "<a href=\"#ZgatehouseZ\">", ""},
  });
}

// Covers the three places inside a tag: attribute names, quoted values and unquoted values, then
// the tags that cannot be prepared.
TEST(EscapingTest, Attributes) {
  // The placeholder for an empty unquoted value comes from the escaper, not from the position:
  // when the if is false no action runs and "title=" stays bare. References are decoded to find
  // the context but printed as written, so "&#x2f;x?" counts as "/x?" and the value after it is
  // escaped as a query. html is refused in unquoted values, as it leaves spaces alone, and also
  // anywhere but at the end of a pipeline. Errors tied to a node carry a line, while "ends in"
  // errors name only the template.
  runAll({
      {"quoted", "<a title=\"{{.}}\" class='{{.}}'>", str("x\" y='z'&<+"),
       "<a title=\"x&#34; y=&#39;z&#39;&amp;&lt;&#43;\" class='x&#34; y=&#39;z&#39;&amp;&lt;&#43;'>", ""},
      {"unquoted", "<input value={{.}}>", str(std::string("a b=c\0", 6)), "<input value=a&#32;b&#61;c&#xfffd;>", ""},
      {"unquoted empty", "<input value={{.}}>", str(""), "<input value=ZgatehouseZ>", ""},
      {"unquoted missing", "<input value={{.nope}}>", map({}), "<input value=ZgatehouseZ>", ""},
      {"name checked", "<input {{.}}>", str("checked"), "<input checked>", ""},
      {"name Checked", "<input {{.}}>", str("Checked"), "<input checked>", ""},
      {"name onclick", "<input {{.}}>", str("onclick"), "<input ZgatehouseZ>", ""},
      {"name href", "<input {{.}}>", str("href"), "<input ZgatehouseZ>", ""},
      {"name then value", "<input {{.}}=\"{{.}}\">", str("title"), "<input title=\"title\">", ""},
      {"ifs in tag", "<input {{if .c}}checked{{end}} title={{if .c}}{{.v}}{{end}}>",
       map({{"c", Value(true)}, {"v", str("a b")}}), "<input checked title=a&#32;b>", ""},
      {"ifs in tag, false", "<input {{if .c}}checked{{end}} title={{if .c}}{{.v}}{{end}}>", map({{"c", Value(false)}}),
       "<input  title=>", ""},
      {"character references", "<a title=\"&quot;{{.}}\" href=\"&#x2f;x?{{.}}\">", str("a b"),
       "<a title=\"&quot;a b\" href=\"&#x2f;x?a%20b\">", ""},
      {"quote in unquoted", "<a title=x\"y>", Value(), "", "\"\\\"\" in unquoted attr: \"x\\\"y\""},
      {"quote in name", "<a \"x\">", Value(), "", "template: t.tmpl:1: \"\\\"\" in attribute name: \" \\\"x\\\">\""},
      {"empty name", "<a\n=x>", Value(), "", "template: t.tmpl:2: expected space, attr name, or end of tag, but got \"=x>\""},
      {"html unquoted", "<a title={{html .}}>", str("x"), "", "predefined escaper \"html\" disallowed in template"},
      {"html not last", "{{html . | print}}", str("x"), "", "template: t.tmpl:1: predefined escaper \"html\" disallowed in template"},
      {"urlquery not last", "{{urlquery . | html}}", str("x"), "", "predefined escaper \"urlquery\" disallowed in template"},
      {"ends in tag", "<a href=x", Value(), "",
       "template: t.tmpl: ends in a non-text context: {URL delim=unquoted url=pre-query js=regexp attr=url element=none}"},
      {"ends in attribute", "<a title=\"{{.}}", str("x"), "", "ends in a non-text context: {Attr delim=double"},
      {"ends inside a tag", "<input checked", Value(), "", "ends in a non-text context: {AttrName"},
  });
}

// The text before a value within the URL decides its treatment. At the start it is filtered by
// scheme and normalised, later in the path it is only normalised, and after '?' it is fully
// escaped.
TEST(EscapingTest, Urls) {
  // Nothing precedes the value here, so it could supply the scheme itself and has to pass the
  // filter. Behind a literal "/p/" the same "javascript:x" is just a path and is kept.
  const std::string href = "<a href=\"{{.}}\">";
  // In the "mixed" row one value meets two rules: "a:b" is refused at the start but becomes
  // "a%3ab" after '?'. With piped html the arguments are joined before the filter looks: "/p?"
  // piped into "html ." reads "javascript:x/p?" and is refused. The "ambiguous" row fails because
  // its branches end in a query and in a path and a value follows; without that value, the next
  // row shows, the same branches are accepted.
  runAll({
      {"javascript", href, str("javascript:alert(1)"), "<a href=\"#ZgatehouseZ\">", ""},
      {"JavaScript", href, str("JavaScript:x"), "<a href=\"#ZgatehouseZ\">", ""},
      {"mailto", href, str("mailto:x@y"), "<a href=\"mailto:x@y\">", ""},
      {"path with colon", href, str("/ok:colon"), "<a href=\"/ok:colon\">", ""},
      {"normalised", href, str("http://ex.com/a b?q=<1>&r"), "<a href=\"http://ex.com/a%20b?q=%3c1%3e&amp;r\">", ""},
      {"breakout", href, str("\"><script>alert(1)</script>"), "<a href=\"%22%3e%3cscript%3ealert%281%29%3c/script%3e\">", ""},
      {"query part", "<a href=\"/search?q={{.}}\">", str("a b&c=d/é"), "<a href=\"/search?q=a%20b%26c%3dd%2f%c3%a9\">", ""},
      {"path part", "<a href=\"/p/{{.}}\">", str("javascript:x"), "<a href=\"/p/javascript:x\">", ""},
      {"percent kept", "<a href=\"/p/{{.}}\">", str("100%25 %zz"), "<a href=\"/p/100%25%20%25zz\">", ""},
      {"mixed", "<a href=\"{{.}}?q={{.}}\">", str("a:b"), "<a href=\"#ZgatehouseZ?q=a%3ab\">", ""},
      {"unquoted", "<a href={{.}}>", str("/a b"), "<a href=/a%20b>", ""},
      {"single quotes", "<a href='{{.}}'>", str("/x'y"), "<a href='/x%27y'>", ""},
      {"urlquery", "<a href=\"/q?x={{urlquery .}}\">", str("a b&c"), "<a href=\"/q?x=a&#43;b%26c\">", ""},
      {"pipe urlquery", "<a href=\"/q?x={{. | urlquery}}\">", str("a b&c"), "<a href=\"/q?x=a&#43;b%26c\">", ""},
      {"pipe urlquery with arguments", "<a href=\"/q?x={{. | urlquery \"a b\"}}\">", str("&c"),
       "<a href=\"/q?x=a&#43;b%26c\">", ""},
      {"pipe html arguments are filtered", "<a href=\"{{\"/p?\" | html .}}\">", str("javascript:x"),
       "<a href=\"#ZgatehouseZ\">", ""},
      {"pipe html arguments in a script attribute", "<a onclick=\"f('{{. | html \"'\"}}')\">", str("&"),
       "<a onclick=\"f('\\u0027\\u0026')\">", ""},
      {"srcset", "<img srcset=\"{{.}}\">", str("/a.png 1x, javascript:alert(1) 2x"), "<img srcset=\"/a.png 1x,#ZgatehouseZ\">", ""},
      {"srcset ok", "<img srcset=\"{{.}}\">", str("/i.png 100w,/j.png 2x"), "<img srcset=\"/i.png 100w,/j.png 2x\">", ""},
      {"data-", "<div data-url=\"{{.}}\" data-x=\"{{.}}\">", str("javascript:x"),
       "<div data-url=\"#ZgatehouseZ\" data-x=\"javascript:x\">", ""},
      {"missing value", "<a href=\"{{.nope}}\">", map({}), "<a href=\"\">", ""},
      {"ambiguous", "<a href=\"{{if .c}}/x?{{else}}/y{{end}}{{.c}}\">", map({}), "",
       "template: t.tmpl:1: {{.c}} appears in an ambiguous context within a URL"},
      {"unambiguous after join", "<a href=\"{{if .c}}/x?{{else}}/y{{end}}\">", map({}), "<a href=\"/y\">", ""},
  });
}

// Bare values become JSON, while values inside strings, template literals and regular expressions
// are escaped for that literal. What comes before a '/' decides whether it opens a regular
// expression: after '=', '+' or return it does, after a name or "x++" it divides.
TEST(EscapingTest, Script) {
  // A block comment leaves a space, or a newline if it spans lines, because tokens must not fuse
  // and a line break can end a statement in JavaScript. A line comment goes but its newline stays,
  // and "<!--" counts as a line comment too. "</script>" in a literal is rewritten to start with
  // \x3C, since an HTML parser would end the element there even inside quotes. If two branches
  // leave it open whether a '/' divides, preparation fails instead of picking one reading.
  runAll({
      {"value string", "<script>var v = {{.}};</script>", str("</script><b>\"x\"&\u2028"),
       "<script>var v = \"\\u003c/script\\u003e\\u003cb\\u003e\\\"x\\\"\\u0026\\u2028\";</script>", ""},
      {"value kinds", "<script>f({{.n}},{{.b}},{{.z}},{{.l}},{{.m}})</script>",
       map({{"n", num(42)}, {"b", Value(true)}, {"l", list({num(1), str("a")})}, {"m", map({{"k", str("v")}})}}),
       "<script>f( 42 , true , null ,[1,\"a\"],{\"k\":\"v\"})</script>", ""},
      {"strings", "<script>var s = \"{{.}}\", t = '{{.}}';</script>", str("a\"b'c</script>\n+\u2028-->"),
       "<script>var s = \"a\\u0022b\\u0027c\\u003c\\/script\\u003e\\n\\u002b\\u2028--\\u003e\", "
       "t = 'a\\u0022b\\u0027c\\u003c\\/script\\u003e\\n\\u002b\\u2028--\\u003e';</script>", ""},
      {"in attribute", "<button onclick=\"f('{{.}}', {{.}})\">", str("x'y\"&z"),
       "<button onclick=\"f('x\\u0027y\\u0022\\u0026z', &#34;x&#39;y\\&#34;\\u0026z&#34;)\">", ""},
      {"entity quotes", "<button onclick=\"f(&quot;{{.}}&quot;)\">", str("a\""), "<button onclick=\"f(&quot;a\\u0022&quot;)\">", ""},
      {"regexp", "<script>x = /{{.}}/;</script>", str("a.b"), "<script>x = /a\\.b/;</script>", ""},
      {"division", "<script>x = y /{{.}}/ 2;</script>", str("a.b"), "<script>x = y /\"a.b\"/ 2;</script>", ""},
      {"after return", "<script>return /{{.}}/</script>", str("a.b"), "<script>return /a\\.b/</script>", ""},
      {"after ++", "<script>x++ /{{.}}/ 2</script>", str("a.b"), "<script>x++ /\"a.b\"/ 2</script>", ""},
      {"after +", "<script>x = a + /{{.}}/</script>", str("a.b"), "<script>x = a + /a\\.b/</script>", ""},
      {"empty regexp", "<script>x = /{{.}}/</script>", str(""), "<script>x = /(?:)/</script>", ""},
      {"comments", "<script>a/* c */b // d\ne/* x\ny */f<!-- g\nh</script>", Value(), "<script>a b \ne\nf\nh</script>", ""},
      {"values in comments", "<script>// {{.}}\nx/* {{.}} */</script>", str("*/alert(1)"), "<script>\nx  </script>", ""},
      {"template literal", "<script>var t = `a {{.}} ${ {{.}} }`;</script>", str("x`y${z}"),
       "<script>var t = `a x\\u0060y\\u0024\\u007bz\\u007d ${ \"x`y${z}\" }`;</script>", ""},
      {"end tag in literal", "<script>var s = \"</script>\";</script>", Value(), "<script>var s = \"\\x3C/script>\";</script>", ""},
      {"non-script type", "<script type=\"text/x-tmpl\">{{.}}</script>", str("<b>"), "<script type=\"text/x-tmpl\">&lt;b&gt;</script>", ""},
      {"ambiguous slash", "<script>{{if .c}}x{{else}}x+{{end}} /y/</script>", map({}), "",
       "template: t.tmpl:1: '/' could start a division or regexp: \"/y/\""},
      {"regexp charset", "<script>var r = /[{{.}}]/</script>", str("x"), "", "unfinished JS regexp charset: \"[\""},
      {"unfinished escape", "<script>var s = \"a\\", Value(), "", "unfinished escape sequence in JS string: \"a\\\\\""},
  });
}

// Separates three places for a value in CSS: bare in a declaration, inside a string, and inside
// url().
TEST(EscapingTest, Style) {
  // A bare value is accepted or refused as a whole. "red; background: url(x)" therefore does not
  // shrink to "red" but turns into the placeholder.
  const std::string style = "<p style=\"color: {{.}}\">";
  // Inside url() the URL rules apply and parentheses are encoded, so "/a b(1).png" cannot close
  // the url( early. In "query and reset" the first value follows '?' and is merely escaped, giving
  // "%3a"; the next string starts afresh, so the same value is filtered there.
  runAll({
      {"red", style, str("red"), "<p style=\"color: red\">", ""},
      {"hex colour", style, str("#f00"), "<p style=\"color: #f00\">", ""},
      {"expression", style, str("expression(alert(1))"), "<p style=\"color: ZgatehouseZ\">", ""},
      {"declaration", style, str("red; background: url(x)"), "<p style=\"color: ZgatehouseZ\">", ""},
      {"binding", style, str("-moz-binding:x"), "<p style=\"color: ZgatehouseZ\">", ""},
      {"comment", style, str("a--b"), "<p style=\"color: ZgatehouseZ\">", ""},
      {"style end", "<style>p { color: {{.}} }</style>", str("</style><script>"), "<style>p { color: ZgatehouseZ }</style>", ""},
      {"CSS strings", "<style>p { font-family: \"{{.}}\" }</style>", str("a\"b</style>"),
       "<style>p { font-family: \"a\\22 b\\3c\\2fstyle\\3e \" }</style>", ""},
      {"CSS sq string", "<style>q { content: '{{.}}' }</style>", str(std::string("(1)\0f", 5)),
       "<style>q { content: '\\28 1\\29\\0 f' }</style>", ""},
      {"url()", "<p style=\"background: url({{.}})\">", str("javascript:alert(1)"), "<p style=\"background: url(#ZgatehouseZ)\">", ""},
      {"url() path", "<p style=\"background: url({{.}})\">", str("/a b(1).png"), "<p style=\"background: url(/a%20b%281%29.png)\">", ""},
      {"query and reset", "<style>x { background: url(\"/i?n={{.}}\") } y { b: '{{.}}' }</style>", str("javascript:x"),
       "<style>x { background: url(\"/i?n=javascript%3ax\") } y { b: '#ZgatehouseZ' }</style>", ""},
      {"comments", "<style>a{/* c */b:1}// x\n</style>", Value(), "<style>a{ b:1}\n</style>", ""},
      {"unfinished escape", "<style>a { b: 'x\\", Value(), "", "unfinished escape sequence in CSS string: \"x\\\\\""},
  });
}

// A template is prepared for the context it is called from, and the caller carries on in the
// context where the callee ends. Named template "u" thus prints the same value as a filtered link
// and as plain text on one page.
TEST(EscapingTest, TemplateCallsAndBranches) {
  // These checks look at the template, not at the data: "range re-entry" fails although its list
  // is empty, because a second pass would start inside the attribute the first one left open.
  // Branches have to end in the same context, so title and class can join, but href and title
  // cannot, since a following value would need different escapers. The recursive rows print the
  // first item and call themselves with the rest, until the empty list ends the recursion.
  runAll({
      {"two contexts", "{{define \"u\"}}{{.}}{{end}}<a href=\"{{template \"u\" .}}\">{{template \"u\" .}}</a>",
       str("javascript:x"), "<a href=\"#ZgatehouseZ\">javascript:x</a>", ""},
      {"callee leaves attribute", "{{define \"open\"}}<a title=\"{{end}}{{template \"open\"}}{{.}}\">", str("\""),
       "<a title=\"&#34;\">", ""},
      {"recursion", "{{define \"list\"}}{{if .}}<i>{{index . 0}}</i>{{template \"list\" (slice . 1)}}{{end}}{{end}}{{template \"list\" .}}",
       list({num(1), str("<")}), "<i>1</i><i>&lt;</i>", ""},
      {"recursion into attribute",
       "{{define \"r\"}}{{if .}}{{index . 0}} {{template \"r\" (slice . 1)}}{{end}}{{end}}<a title=\"{{template \"r\" .}}\">",
       list({str("\"a"), str("b")}), "<a title=\"&#34;a b \">", ""},
      {"block", "{{block \"b\" .}}<b>{{.}}</b>{{end}}", str("<"), "<b>&lt;</b>", ""},
      {"if joins", "<a {{if .c}}title{{else}}class{{end}}=\"{{.v}}\">", map({{"c", Value(true)}, {"v", str("<")}}),
       "<a title=\"&lt;\">", ""},
      // The value would need a URL filter in one branch and not in the other.
      {"if attribute kinds", "<a {{if .c}}href{{else}}title{{end}}=\"{{.v}}\">", map({}), "",
       "{{if}} branches end in different contexts: {AttrName delim=none url=none js=regexp attr=url"},
      {"range with break", "{{range .}}{{if eq . 2}}{{break}}{{end}}<i>{{.}}</i>{{end}}", list({num(1), num(2), num(3)}),
       "<i>1</i>", ""},
      {"range with else", "{{range .}}x{{else}}<b>{{.}}</b>{{end}}", list({}), "<b>[]</b>", ""},
      {"if branches differ", "{{if .c}}<a href=\"{{end}}x", map({}), "",
       "template: t.tmpl:1: {{if}} branches end in different contexts: "
       "{URL delim=double url=none js=regexp attr=url element=none}, "
       "{Text delim=none url=none js=regexp attr=none element=none}"},
      {"with branches differ", "{{with .c}}<b{{else}}x{{end}}", map({}), "", "{{with}} branches end in different contexts"},
      {"range branches differ", "{{range .}}x{{else}}<b{{end}}", list({}), "", "{{range}} branches end in different contexts"},
      {"range re-entry", "{{range .}}<a title=\"{{end}}", list({}), "",
       "on range loop re-entry: {{range}} branches end in different contexts"},
      {"range break", "{{range .}}{{if .}}<a title=\"{{break}}{{end}}\">{{end}}", list({}), "",
       "at range loop break: {{range}} branches end in different contexts"},
      {"no such template", "{{template \"nope\"}}", Value(), "", "template: t.tmpl:1: no such template \"nope\""},
      {"call of the root", "{{template \"\"}}", Value(), "", "template: t.tmpl:1: \"\" is an incomplete or empty template"},
      // Each assumption about where x ends makes it end elsewhere.
      {"no fixed point", "{{define \"x\"}}{{template \"x\"}}<a title=\"{{end}}{{template \"x\"}}", Value(), "",
       "template: t.tmpl:1: cannot compute output context for template x"},
      {"ends outside text", "<a href=\"{{.}}", str("x"), "",
       "template: t.tmpl: ends in a non-text context: {URL delim=double"},
      {"error in callee", "{{define \"x\"}}\n<a \"b\">{{end}}{{template \"x\"}}", Value(), "", "template: t.tmpl:2: "},
  });
}

TEST(EscapingTest, BrokenTemplateThatNobodyRunsDoesNoHarm) {
  Set set;
  ASSERT_TRUE(set.parse("a.tmpl", "ok").has_value());
  // Parsing accepts the unclosed attribute; only executing b.tmpl would report it.
  ASSERT_TRUE(set.parse("b.tmpl", "<a href=\"{{.}}").has_value());
  StringSink sink;
  // Both templates are in the same Set, so this succeeds only if execute prepares what it runs and
  // not the whole Set.
  ASSERT_TRUE(set.execute("a.tmpl", Value(), sink).has_value());
  EXPECT_EQ(sink.text, "ok");
}

TEST(EscapingTest, CalleeRunOnItsOwnMustEndInText) {
  Set set;
  // "open" stops inside the title value, and the rest of t.tmpl closes it. As a call this is
  // allowed, because only the template that is executed has to end in text.
  ASSERT_TRUE(set.parse("t.tmpl", "{{define \"open\"}}<a title=\"{{end}}{{template \"open\"}}{{.}}\">").has_value());
  StringSink page;
  ASSERT_TRUE(set.execute("t.tmpl", str("x"), page).has_value());
  EXPECT_EQ(page.text, "<a title=\"x\">");
  StringSink alone;
  // Uses the Set that has just rendered the page, so the success of "open" as a callee must not
  // count as a success on its own.
  const auto open = set.execute("open", str("x"), alone);
  ASSERT_FALSE(open.has_value());
  // Compares the whole message, which also pins the printed form of a context: the state first,
  // then each property with its value.
  EXPECT_EQ(open.error().message,
            "template: open: ends in a non-text context: {Attr delim=double url=none js=regexp attr=none element=none}");
  EXPECT_EQ(alone.text, "");
}

TEST(EscapingTest, PreparationFailureSticks) {
  Set set;
  // The leading "x" would reach the sink if output began before preparation had finished, so the
  // empty sinks below prove the order.
  ASSERT_TRUE(set.parse("t.tmpl", "x<a href=\"{{.}}").has_value());
  StringSink first;
  const auto once = set.execute("t.tmpl", str("a"), first);
  StringSink second;
  // The second run meets a Set whose first preparation has failed. It must report the same error
  // and not print a template that was left half prepared.
  const auto twice = set.execute("t.tmpl", str("a"), second);
  ASSERT_FALSE(once.has_value());
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(once.error().message, twice.error().message);
  EXPECT_NE(once.error().message.find("ends in a non-text context"), std::string::npos);
  EXPECT_EQ(first.text, "");
  EXPECT_EQ(second.text, "");
}

// The page we ship, filled with values that try to break out of every context they land in.
TEST(EscapingTest, ShippedLoginPageKeepsHostileSettingsInert) {
  // The path starts from this source file and climbs three directories from tests/unit/tmpl to the
  // root, so the test reads the real page and not a copy that could drift from it.
  const auto path = std::filesystem::path(__FILE__).parent_path() / "../../../templates/authentication/login.tmpl";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file.good()) << path;
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  Set set;
  // The page is parsed as login.tmpl but executed below as authentication/login.tmpl, so its text
  // has to define that name itself.
  ASSERT_TRUE(set.parse("login.tmpl", text).has_value());
  const std::string hostile = "</script><script>alert(1)</script>\"'<!--&\u2028javascript:x";
  // orgURL begins with the scheme, since a scheme counts only at the very start of a link. The
  // other settings get the bare value.
  const Value data = map({{"orgURL", str("javascript:alert(1)//" + hostile)},
                          {"clientID", str(hostile)},
                          {"kubeCA", str(hostile)},
                          {"kubeAPIServer", str(hostile)}});
  StringSink sink;
  const auto executed = set.execute("authentication/login.tmpl", data, sink);
  ASSERT_TRUE(executed.has_value()) << executed.error().message;
  // The searches look for pieces of the hostile value in raw form. Finding one means that a
  // setting reached the page without the escaping its place needs.
  EXPECT_EQ(sink.text.find("<script>alert(1)"), std::string::npos);
  EXPECT_EQ(sink.text.find("</script><script>"), std::string::npos);
  EXPECT_EQ(sink.text.find("href=\"javascript:"), std::string::npos);
  EXPECT_EQ(sink.text.find("\"'<!--"), std::string::npos);
}

}  // namespace
}  // namespace gatehouse::tmpl
