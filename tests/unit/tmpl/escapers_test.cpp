// Tests of the escapers: each context's replacements, filters and placeholders, byte for byte.
#include "tmpl/escapers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tmpl/value.hpp"

namespace gatehouse::tmpl {
namespace {

using E = EscaperId;

// The strings are std::string and not const char* so that a row can carry a NUL:
// std::string("a\0b", 3) keeps its three bytes, where a plain literal would stop at the first NUL.
struct Row {
  EscaperId id;
  std::string in;
  std::string want;
};

// Strips the leading "^" again after the escaper has run. An escaper that overwrote the buffer
// would lose the first byte of its own result here, or, with an empty result, make substr(1) throw
// std::out_of_range.
std::string escaped(EscaperId id, std::string_view in) {
  std::string out = "^";  // output is appended, never replaced
  applyEscaper(id, in, out);
  return out.substr(1);
}

void expectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(escaped(row.id, row.in), row.want) << escaperName(row.id) << " of \"" << row.in << "\"";
  }
}

TEST(EscapersTest, Markup) {
  // The wanted text for the NUL row is split before "b" because a hex escape takes as many hex
  // digits as follow: "\xBDb" would be read as one escape. The invalid byte \xFF passes through
  // here, whereas the unquoted attribute escaper replaces it.
  expectRows({
      {E::EscHtml, "<b>\"Tom\" & 'Jerry'+1</b>-->", "&lt;b&gt;&#34;Tom&#34; &amp; &#39;Jerry&#39;&#43;1&lt;/b&gt;--&gt;"},
      {E::EscHtml, std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      {E::EscHtml, "plain text, é and \xFF kept", "plain text, é and \xFF kept"},
      {E::EscHtml, "", ""},
      {E::EscRcdata, "</textarea><script>", "&lt;/textarea&gt;&lt;script&gt;"},
      {E::EscAttr, "x\" y='z'&<+", "x&#34; y=&#39;z&#39;&amp;&lt;&#43;"},
      {E::Html, "a+<b>'\"&", "a+&lt;b&gt;&#39;&#34;&amp;"},  // the user's html leaves '+'
      {E::EscDrop, "-->alert(1)", ""},
  });
}

TEST(EscapersTest, UnquotedAttributeValue) {
  // White space, quotes, '=', '>' and the backtick become references because they could end or
  // disturb a value that has no quotes. The U+FDD0 row tests both edges of the replaced ranges:
  // U+FDCF and U+FFEF lie just outside and stay as they are. Two invalid bytes give two
  // replacements, not one.
  expectRows({
      {E::EscAttrUnquoted, std::string("a b=c\0", 6), "a&#32;b&#61;c&#xfffd;"},
      {E::EscAttrUnquoted, "", "ZgatehouseZ"},  // an empty value would swallow the next attribute
      {E::EscAttrUnquoted, "\t\n\v\f\r \"&'+<=>`", "&#9;&#10;&#11;&#12;&#13;&#32;&#34;&amp;&#39;&#43;&lt;&#61;&gt;&#96;"},
      {E::EscAttrUnquoted, "\uFDD0\uFDEF\uFFF0\uFFFF\uFDCF\uFFEF", "&#xfdd0;&#xfdef;&#xfff0;&#xffff;\uFDCF\uFFEF"},
      {E::EscAttrUnquoted, "\xFF\xC3", "&#xfffd;&#xfffd;"},  // invalid bytes count as U+FFFD
      {E::EscAttrUnquoted, "é€😀", "é€😀"},
  });
}

TEST(EscapersTest, AttributeNames) {
  // An accepted name comes out in lower case. "srclang" passing beside the refused "srcset" shows
  // that a shared prefix alone does not decide.
  expectRows({
      {E::FilterAttrName, "checked", "checked"},
      {E::FilterAttrName, "Checked", "checked"},
      {E::FilterAttrName, "data-x", "ZgatehouseZ"},  // '-' is outside [0-9a-z]
      {E::FilterAttrName, "onclick", "ZgatehouseZ"},
      {E::FilterAttrName, "href", "ZgatehouseZ"},
      {E::FilterAttrName, "style", "ZgatehouseZ"},
      {E::FilterAttrName, "srcset", "ZgatehouseZ"},
      {E::FilterAttrName, "type", "ZgatehouseZ"},  // sensitive
      {E::FilterAttrName, "charset", "ZgatehouseZ"},
      {E::FilterAttrName, "srclang", "srclang"},
      {E::FilterAttrName, "", "ZgatehouseZ"},
      {E::FilterAttrName, "a b", "ZgatehouseZ"},
  });
}

TEST(EscapersTest, Urls) {
  // FilterUrl only accepts or refuses; it encodes nothing. A colon counts as the end of a scheme
  // only when no slash precedes it, so "a/b:c" passes. NormUrl keeps a '%' that starts a valid
  // escape and encodes the others: "100%25 %zz" becomes "100%25%20%25zz". EscUrl also encodes
  // separators such as '&', '=' and '/', so the text cannot add a parameter.
  expectRows({
      {E::FilterUrl, "javascript:alert(1)", "#ZgatehouseZ"},
      {E::FilterUrl, "JavaScript:x", "#ZgatehouseZ"},
      {E::FilterUrl, " javascript:x", "#ZgatehouseZ"},
      {E::FilterUrl, "data:text/html,x", "#ZgatehouseZ"},
      {E::FilterUrl, "mailto:x@y", "mailto:x@y"},
      {E::FilterUrl, "HTTPS://ex.com", "HTTPS://ex.com"},
      {E::FilterUrl, "/ok:colon", "/ok:colon"},
      {E::FilterUrl, "a/b:c", "a/b:c"},
      {E::FilterUrl, "relative", "relative"},
      {E::NormUrl, "http://ex.com/a b?q=<1>&r", "http://ex.com/a%20b?q=%3c1%3e&r"},
      {E::NormUrl, "100%25 %zz %", "100%25%20%25zz%20%25"},
      {E::NormUrl, "!#$&*+,/:;=?@[]-._~aZ9", "!#$&*+,/:;=?@[]-._~aZ9"},
      {E::NormUrl, "\"'()<>\\^`{|}\x01\x7F" "é", "%22%27%28%29%3c%3e%5c%5e%60%7b%7c%7d%01%7f%c3%a9"},
      {E::EscUrl, "a b&c=d/é", "a%20b%26c%3dd%2f%c3%a9"},
      {E::EscUrl, "-._~Az09:", "-._~Az09%3a"},
      {E::Urlquery, "a b&c~é", "a+b%26c~%C3%A9"},
  });
}

TEST(EscapersTest, Srcset) {
  // Each candidate between commas is judged on its own. In the first row "/a.png 1x" survives,
  // while the second candidate is replaced whole, together with its "2x" and the space before it.
  expectRows({
      {E::EscSrcset, "/a.png 1x, javascript:alert(1) 2x", "/a.png 1x,#ZgatehouseZ"},
      {E::EscSrcset, "/i.png 100w,/j.png 2x", "/i.png 100w,/j.png 2x"},
      {E::EscSrcset, " /a b.png", "#ZgatehouseZ"},  // "b.png" is no descriptor
      {E::EscSrcset, "/a<b>.png 1x", "/a%3cb%3e.png 1x"},
      {E::EscSrcset, "/a.png 1x;", "#ZgatehouseZ"},
      {E::EscSrcset, "", ""},
  });
}

TEST(EscapersTest, ScriptStringsTemplatesAndRegexps) {
  expectRows({
      {E::EscJsString, "a\"b'c</script>\n+\u2028-->", "a\\u0022b\\u0027c\\u003c\\/script\\u003e\\n\\u002b\\u2028--\\u003e"},
      {E::EscJsString, std::string("\0\t\f\r\x1f\\`&\u2029", 11), "\\u0000\\t\\f\\r\\u001f\\\\\\u0060\\u0026\\u2029"},
      {E::EscJsString, "é😀${}", "é😀${}"},
      {E::EscJsTemplate, "x`y${z}", "x\\u0060y\\u0024\\u007bz\\u007d"},
      {E::EscJsRegexp, "a.b", "a\\.b"},
      {E::EscJsRegexp, "$()*-./?[\\]^{|}", "\\$\\(\\)\\*\\-\\.\\/\\?\\[\\\\\\]\\^\\{\\|\\}"},
      {E::EscJsRegexp, "\"&'+<>\n", "\\u0022\\u0026\\u0027\\u002b\\u003c\\u003e\\n"},
      {E::EscJsRegexp, "", "(?:)"},  // "//" would be a comment
      {E::EscJsValue, "</script>\"x\"\\&\u2028\xFF", "\"\\u003c/script\\u003e\\\"x\\\"\\\\\\u0026\\u2028\\ufffd\""},
  });
}

TEST(EscapersTest, Style) {
  // A CSS hex escape runs on into following hex digits and swallows one space, so a space is added
  // before a hex digit, before white space and at the end. In "(1)" the '(' gives "\28 " because
  // '1' is a hex digit, but the '/' in "</style>" gives "\2f" directly before 's'. FilterCssValue
  // prints the decoded text: "\72 ed" comes out as "red".
  expectRows({
      {E::EscCss, "a\"b</style>", "a\\22 b\\3c\\2fstyle\\3e "},
      {E::EscCss, std::string("(1)\0f", 5), "\\28 1\\29\\0 f"},
      {E::EscCss, "a\\b", "a\\\\b"},  // no space after "\\": it is not a hex escape
      {E::EscCss, "\t\n\f\r&'+:;{} x", "\\9 \\a \\c \\d\\26\\27\\2b\\3a\\3b\\7b\\7d  x"},
      {E::EscCss, "é", "é"},
      {E::FilterCssValue, "red", "red"},
      {E::FilterCssValue, "#f00", "#f00"},
      {E::FilterCssValue, "1.5em", "1.5em"},
      {E::FilterCssValue, "Arial Black", "Arial Black"},
      {E::FilterCssValue, "color: red", "color: red"},
      {E::FilterCssValue, "expression(alert(1))", "ZgatehouseZ"},
      {E::FilterCssValue, "red; background: url(x)", "ZgatehouseZ"},
      {E::FilterCssValue, "-moz-binding:x", "ZgatehouseZ"},
      {E::FilterCssValue, "a--b", "ZgatehouseZ"},
      {E::FilterCssValue, "e\\78 pression", "ZgatehouseZ"},  // decoded before the check
      {E::FilterCssValue, "E-x-p-r-e-s-s-i-o-n", "ZgatehouseZ"},  // other bytes are skipped
      {E::FilterCssValue, "\\72 ed", "red"},
      {E::FilterCssValue, "\\3c", "ZgatehouseZ"},
      {E::FilterCssValue, "\\0", "ZgatehouseZ"},  // NUL
      {E::FilterCssValue, "a\\", "a"},            // a trailing backslash is dropped
      {E::FilterCssValue, "@import", "ZgatehouseZ"},
  });
}

TEST(EscapersTest, ChainsReceiveTheValue) {
  // The braced list at each call becomes the chain, which runs from left to right.
  const auto escape = [](std::vector<EscaperId> chain, const Value& value) {
    std::string out;
    escapeValue(chain, value, out);
    return out;
  };
  // The chain gets the Value itself and not its text, so nil can be told from a string: EscHtml
  // prints nothing for it, Html prints the words "no value" in escaped angle brackets, and
  // EscJsValue prints null.
  EXPECT_EQ(escape({E::EscHtml}, Value()), "");
  EXPECT_EQ(escape({E::EscHtml}, Value(std::int64_t{-4})), "-4");
  EXPECT_EQ(escape({E::Html}, Value()), "&lt;no value&gt;");
  // Urlquery runs first and yields "a+b%26c"; EscAttr then turns the '+' into "&#43;".
  EXPECT_EQ(escape({E::Urlquery, E::EscAttr}, Value("a b&c")), "a&#43;b%26c");
  EXPECT_EQ(escape({E::FilterUrl, E::NormUrl, E::EscAttr}, Value("javascript:x")), "#ZgatehouseZ");
  // NormUrl leaves '&' alone and encodes '<', so EscAttr still has the '&' to turn into "&amp;".
  EXPECT_EQ(escape({E::FilterUrl, E::NormUrl, E::EscAttr}, Value("/a?b=1&c=<")), "/a?b=1&amp;c=%3c");
  EXPECT_EQ(escape({E::EscAttrUnquoted}, Value()), "ZgatehouseZ");
  // Script values are JSON, set off by spaces where they could fuse with their neighbours.
  EXPECT_EQ(escape({E::EscJsValue}, Value(std::int64_t{42})), " 42 ");
  EXPECT_EQ(escape({E::EscJsValue}, Value(true)), " true ");
  EXPECT_EQ(escape({E::EscJsValue}, Value()), " null ");
  // Strings and lists bring their own delimiters, so they need no spaces around them.
  EXPECT_EQ(escape({E::EscJsValue}, Value("</script>")), "\"\\u003c/script\\u003e\"");
  EXPECT_EQ(escape({E::EscJsValue}, Value(Value::List{Value(1), Value("a")})), "[1,\"a\"]");
  EXPECT_EQ(escape({E::EscJsValue, E::EscAttr}, Value("x'y\"&z")), "&#34;x&#39;y\\&#34;\\u0026z&#34;");
}

TEST(EscapersTest, JoinedArgumentsOfHtmlAndUrlquery) {
  EXPECT_EQ(joinEscaperArguments(std::vector<Value>{Value("a b")}), "a b");
  EXPECT_EQ(joinEscaperArguments(std::vector<Value>{Value()}), "");  // nil arguments are left out
  // A space goes between two neighbours only if neither is a string. The nil drops out first, so 1
  // and 2 become neighbours and get a space, while "x" joins 2 and 3 directly.
  EXPECT_EQ(joinEscaperArguments(std::vector<Value>{Value(1), Value(), Value(2), Value("x"), Value(3)}), "1 2x3");
  EXPECT_EQ(joinEscaperArguments(std::vector<Value>{}), "");
}

}  // namespace
}  // namespace gatehouse::tmpl
