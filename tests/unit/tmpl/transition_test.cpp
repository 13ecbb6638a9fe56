// Tests of the context machine: how template text moves the escaper's context, step by step.
#include "tmpl/context.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace gatehouse::tmpl {
namespace {

// Runs the machine over `marked`, text in which «STATE k=v …» marks what the context must be at
// that exact spot: its state and, for each k=v given, that field of the printed form.
void expectContexts(std::string_view marked) {
  Context context;
  std::string_view rest = marked;
  std::string consumed;
  while (!rest.empty()) {
    const std::size_t open = rest.find("«");
    // Without another marker `open` is npos, and substr then takes all the remaining text.
    const std::string_view text = rest.substr(0, open);
    // Each piece starts from the context the previous one left, so a marker also splits the text
    // at its spot, as an action in a template would. A text that only passes in one go would fail
    // here.
    auto next = contextAfter(context, text);
    ASSERT_TRUE(next.has_value()) << marked << "\n  failed after: " << consumed << text << "\n  "
                                  << next.error().description;
    context = *next;
    consumed += text;
    // The text after the last marker has been run by now, so it must be accepted too, though its
    // final context is not compared.
    if (open == std::string_view::npos) break;
    const std::size_t close = rest.find("»", open);
    ASSERT_NE(close, std::string_view::npos) << "unclosed marker in " << marked;
    // Each guillemet takes two bytes in UTF-8, hence the 2 skipped at either end.
    const std::string_view marker = rest.substr(open + 2, close - open - 2);
    rest.remove_prefix(close + 2);
    const std::string printed = toString(context);
    const std::string_view state = marker.substr(0, marker.find(' '));
    EXPECT_EQ(toString(context.state), state) << marked << "\n  after: " << consumed << "\n  context: " << printed;
    // `at` stands on the space before a field. For "JS delim=double attr=script" the loop checks
    // "delim=double", then "attr=script". At the last field the inner find gives npos, and substr
    // cuts the oversized count to the end of the marker.
    for (std::size_t at = marker.find(' '); at != std::string_view::npos; at = marker.find(' ', at + 1)) {
      const std::string_view field = marker.substr(at + 1, marker.find(' ', at + 1) - at - 1);
      // The leading space ties the match to the start of a field name, so a field cannot be found
      // in the tail of a longer name.
      EXPECT_NE(printed.find(" " + std::string(field)), std::string::npos)
          << marked << "\n  after: " << consumed << "\n  context: " << printed << "\n  wanted: " << field;
    }
  }
}

// The url field follows how far a URL has come: none at the opening quote, pre-query after "/x",
// query-or-fragment after "?q". Character references are decoded before the value is judged, so
// &quot; inside onclick opens a JS string. An unquoted value lasts until a space or '>', even when
// it holds a script. Inside textarea and title, other tags are plain text and only the matching
// end tag, in either case, leaves RCDATA.
TEST(TransitionTest, ElementTextTagsAndAttributes) {
  const char* const cases[] = {
      "«Text»a «Text»<«Text»b<p«Tag element=none» id«AttrName attr=none»=«BeforeValue»\"«Attr delim=double»x\"«Tag»>«Text»",
      "1 < 2«Text» <<!DOCTYPE html>«Text»<!--«HTMLComment» <a href=\"«HTMLComment» -->«Text»",
      "<a href«AttrName attr=url» «AfterName» = «BeforeValue»'«URL delim=single url=none»/x«URL url=pre-query»?q«URL url=query-or-fragment»'«Tag»>",
      "<a href=«BeforeValue»/a«URL delim=unquoted url=pre-query» «Tag»title=x>«Text»",
      "<a title=x«Attr delim=unquoted»>«Text»",
      "<input checked«AttrName» disabled «AfterName»value=1>«Text»",
      "<a data-href=\"«URL»\" xlink:href=\"«URL»\" xmlns:x=\"«URL»\" data-x=\"«Attr»\" onclick=\"«JS delim=double attr=script»\">",
      "<img srcset=\"«Srcset»/a.png 1x«Srcset»\" style='«CSS delim=single attr=style»' my-uri=«BeforeValue»\"«URL»\">",
      "<a xlink:onclick=\"«JS»\" srclang=\"«Attr»\" ONCLICK='«JS»' formaction=x«URL»>«Text»",
      "</a«Tag element=none»>«Text»</script«Tag element=none»>«Text»<a-b:c«Tag»>«Text»<1«Text»",
      "<textarea«Tag element=textarea»><p>«RCDATA»</textarea\n«Tag element=none»>«Text»",
      "<title>«RCDATA element=title»</TITLE>«Text»",
      "<a title=\"&quot;«Attr delim=double»\" href=\"&#106;avascript&colon;«URL url=pre-query»\">",
      "<button onclick=\"f(&quot;«JSDqStr delim=double»&quot;)«JS»\">«Text»",
      "<button onclick='f(&#39;«JSSqStr»&#x27;«JS js=div»'>«Text»",
  };
  for (const char* marked : cases) expectContexts(marked);
}

// The js field tells what a following '/' would mean: a division after a value, a regexp after an
// operator or keyword. So "x++" and "1." give div, while "a." and "return" give regexp; "returné"
// is an ordinary name and gives div. The braces field counts open braces inside each ${ of a
// template literal: "${" gives [0], "{" raises it to [1], "}" lowers it to [0], and the next "}"
// returns to the literal. A type that is not JavaScript, such as text/x-tmpl, leaves the content
// as Text.
TEST(TransitionTest, ScriptTokens) {
  const char* const cases[] = {
      "<script>«JS element=script js=regexp»var x = 1«JS js=div» + «JS js=regexp»\"«JSDqStr»a\\\"b«JSDqStr»\"«JS js=div»</script>«Text element=none»",
      "<script>x = '«JSSqStr»\\'«JSSqStr»'«JS» / «JS js=regexp»/«JSRegexp»[/]«JSRegexp»\\/«JSRegexp»/«JS js=div»</script>«Text»",
      "<script>a = b«JS js=div»; «JS js=regexp»x++«JS js=div» y--«JS js=div» +«JS js=regexp» -«JS js=regexp» 1.«JS js=div» a.«JS js=regexp»</script>",
      "<script>return«JS js=regexp» typeof«JS js=regexp» x)«JS js=div» a[0]«JS js=div» («JS js=regexp»</script>",
      "<script>é«JS js=div» returné«JS js=div» instanceof«JS js=regexp» \u2028«JS js=regexp»</script>",
      "<script>// «JSLineCmt» x\n«JS»/* «JSBlockCmt»*/«JS» <!-- «JSLineCmt»\r«JS» --> «JSLineCmt»\u2028«JS»#!«JSLineCmt»\n</script>«Text»",
      "<script>`«JSTmplLit»${«JS braces=[0] js=regexp»{«JS braces=[1]»}«JS braces=[0]»}«JSTmplLit»`«JS js=div»</script>",
      "<script>{«JS js=regexp»}«JS js=regexp»</script>",
      "<script>\"</script>«JSDqStr»\"</script>«Text»",
      "<script>/</script>«JSRegexp»/«JS js=div»</script>«Text»",  // "</script" inside a regexp is defused, not an end
      "<script type=\"text/javascript; charset=utf-8\">«JS element=script»</script>",
      "<script type=\"text/x-tmpl\">«Text element=none»</script>«Text»",
      "<script type=\"\">«JS element=script»</script>",
      "<script type=module>«JS element=script»</script>",
      "<script src=\"a.js\" async>«JS element=script»</script>«Text»",
  };
  for (const char* marked : cases) expectContexts(marked);
}

// Unlike a script, a style element ends at "</style>" even inside an open string, as the last case
// shows. Strings carry a url part too, and CSS escapes are decoded for it: "\3f " is '?', which
// moves the part to query-or-fragment. The name before "(" must be exactly url, in either case, so
// "myurl(" stays in plain CSS.
TEST(TransitionTest, StyleTokens) {
  const char* const cases[] = {
      "<style>«CSS element=style»p { color: red }«CSS» a { b: \"«CSSDqStr»\\\"«CSSDqStr»\" }«CSS»</style>«Text»",
      "<style>x { background: url(«CSSURL url=none»/a«CSSURL url=pre-query»)«CSS» url( \"«CSSDqURL»?x«CSSDqURL url=query-or-fragment»\") }</style>",
      "<style>a{b:URL( '«CSSSqURL»') myurl(«CSS» c: '«CSSSqStr»'«CSS»/* «CSSBlockCmt»*/«CSS»// «CSSLineCmt»\f«CSS»}</style>«Text»",
      "<style>a { b: '\\3f «CSSSqStr url=query-or-fragment»' }</style>",
      "<p style=\"color: «CSS delim=double»red; background: url(«CSSURL»x)«CSS»\">«Text»",
      "<style>a { content: \"</style>«Text»",
  };
  for (const char* marked : cases) expectContexts(marked);
}

struct FailureCase {
  const char* text;
  const char* description;
};

// Each text must fail with exactly this description. The message quotes the text at fault with its
// own quotes and backslashes escaped, so the C++ literals here are escaped twice. For an unquoted
// value the quote covers the value alone: `x"y`, without the '>'.
TEST(TransitionTest, TextThatCannotBeEscapedSafely) {
  const FailureCase cases[] = {
      {"<a title=x\"y>", "\"\\\"\" in unquoted attr: \"x\\\"y\""},            // quote inside an unquoted value
      {"<a title=a=b>", "\"=\" in unquoted attr: \"a=b\""},
      {"<a title=a`b ", "\"`\" in unquoted attr: \"a`b\""},
      {"<a \"x\">", "\"\\\"\" in attribute name: \" \\\"x\\\">\""},             // quote where a name starts
      {"<a b'c>", "\"'\" in attribute name: \" b'c>\""},
      {"<a <b>", "\"<\" in attribute name: \" <b>\""},
      {"<a =x>", "expected space, attr name, or end of tag, but got \"=x>\""},  // no name before '='
      {"<script>\"a\\", "unfinished escape sequence in JS string: \"a\\\\\""},
      {"<script>/a\\", "unfinished escape sequence in JS string: \"a\\\\\""},
      {"<script>x = /[", "unfinished JS regexp charset: \"[\""},                 // a class cannot span an action
      {"<style>a { b: 'x\\", "unfinished escape sequence in CSS string: \"x\\\\\""},
  };
  for (const auto& row : cases) {
    const auto result = contextAfter(Context{}, row.text);
    // This has to be an ASSERT: the next line reads error(), which is there only when the call
    // failed.
    ASSERT_FALSE(result.has_value()) << row.text << " gave " << toString(*result);
    EXPECT_EQ(result.error().description, row.description) << row.text;
  }
}

// With the context set to Unknown by hand, neither reading of '/' can be preferred, so the machine
// must report an error instead of guessing. The space is byte 0 and the slash byte 1, which is why
// the offset is 1 and the quoted text starts at the slash.
TEST(TransitionTest, AmbiguousSlashIsRefused) {
  Context context;
  context.state = State::JS;
  context.js = JsCtx::Unknown;
  const auto result = contextAfter(context, " /y/");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().description, "'/' could start a division or regexp: \"/y/\"");
  EXPECT_EQ(result.error().offset, 1u);
  // A comment is not a division: no ambiguity.
  EXPECT_TRUE(contextAfter(context, "// x").has_value());
  EXPECT_TRUE(contextAfter(context, "/* x */").has_value());
}

// step() handles one token or stretch of text and reports how many bytes it took. At an end tag it
// may take none, but then the context must change: here the script context becomes the initial
// one, where the same bytes read as markup. A step with neither bytes nor a change would keep its
// caller looping.
TEST(TransitionTest, StepsMakeProgressAndStopAtEndTags) {
  Context inScript;
  inScript.state = State::JS;
  inScript.element = Element::Script;
  const auto atEndTag = step(inScript, "</script>");
  ASSERT_TRUE(atEndTag.has_value());
  EXPECT_EQ(atEndTag->consumed, 0u);
  EXPECT_EQ(atEndTag->context, Context{});

  const auto beforeEndTag = step(inScript, "x = 1</SCRIPT >");
  ASSERT_TRUE(beforeEndTag.has_value());
  // The five bytes are "x = 1". The end tag is recognised in upper case and with a space before
  // '>'.
  EXPECT_EQ(beforeEndTag->consumed, 5u);  // the script's own rules stop at the end tag
  EXPECT_EQ(beforeEndTag->context.state, State::JS);

  // "</scripts" is not the end tag: the script goes on (here "<" then "/" starts a regexp).
  const auto notEndTag = contextAfter(inScript, "x</scripts>");
  ASSERT_TRUE(notEndTag.has_value());
  EXPECT_EQ(notEndTag->state, State::JSRegexp);
  EXPECT_EQ(notEndTag->element, Element::Script);
}

TEST(TransitionTest, TextRewriting) {
  struct Row {
    const char* text;
    const char* want;
  };
  const Row rows[] = {
      {"<!DOCTYPE html>1 < 2 <<!-- c -->b", "<!DOCTYPE html>1 &lt; 2 &lt;b"},
      {"<!doctype html><p>a<</p>x<", "<!doctype html><p>a&lt;</p>x&lt;"},  // a '<' that opens nothing is text
      {"a<!-- x -->b<!---->c", "abc"},
      {"<script>a/* c */b // d\ne/* x\ny */f<!-- g\nh --> i\n#! j\n</script>", "<script>a b \ne\nf\nh \n\n</script>"},
      {"<script>a/* \u2028 */b</script>", "<script>a\nb</script>"},
      {"<style>a{/* c */b:1}// x\n</style>", "<style>a{ b:1}\n</style>"},
      {"<script>var s = \"</script>\";</script>", "<script>var s = \"\\x3C/script>\";</script>"},
      {"<script>x = '<!--' + `<SCRIPT` + /a<!--b/</script>", "<script>x = '\\x3C!--' + `\\x3CSCRIPT` + /a\\x3C!--b/</script>"},
      {"<textarea>a<b</textarea><title>1<2</title>", "<textarea>a&lt;b</textarea><title>1&lt;2</title>"},
      {"<a title=\"<!-- x -->\" onclick=\"/* c */f() // d\">", "<a title=\"<!-- x -->\" onclick=\"/* c */f() // d\">"},
      {"<p class=x>a & b</p>", "<p class=x>a & b</p>"},
  };
  for (const Row& row : rows) {
    Context end;
    const auto rewritten = rewriteText(Context{}, row.text, end);
    ASSERT_TRUE(rewritten.has_value()) << row.text << ": " << rewritten.error().description;
    EXPECT_EQ(*rewritten, row.want) << row.text;
    // Every row closes what it opens, so the context must be back at its initial value.
    EXPECT_EQ(end, Context{}) << row.text;
  }
}

TEST(TransitionTest, RewritingAcrossActions) {
  // A comment cut by an action: each piece is rewritten from the context the previous one left.
  Context end;
  auto first = rewriteText(Context{}, "<script>x/* a", end);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "<script>x ");  // each piece of the comment becomes one space
  EXPECT_EQ(end.state, State::JSBlockCmt);
  // `end` is both the starting context and the result here, so rewriteText must cope with the two
  // being the same object.
  auto second = rewriteText(end, " b */y", end);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, " y");
  EXPECT_EQ(end.state, State::JS);

  auto html = rewriteText(Context{}, "a<!-- b", end);
  ASSERT_TRUE(html.has_value());
  // Unlike the script comment above, a cut HTML comment leaves no space.
  EXPECT_EQ(*html, "a");
  EXPECT_EQ(end.state, State::HTMLComment);
}

// Arbitrary text from any context either moves the context or fails; it never loops or crashes.
TEST(TransitionTest, ArbitraryTextAlwaysFinishes) {
  // The pieces mix delimiters, keywords, whole tags and broken UTF-8, so that random joins often
  // form tokens or leave them half finished.
  const std::string_view pieces[] = {"<", ">", "\"", "'", "`", "/", "*", "-", "!", "=", "{", "}", "${", "\\",
                                     "[", "]", "(", ")", "#", "?", ":", ";", "&", "&quot;", "&#", "x", "1",
                                     " ", "\n", "\r", "\t", "script", "style", "</script>", "</style >",
                                     "<textarea>", "</title>", "url(", "<!--", "-->", "on", "href", "type=",
                                     "\u2028", "\xff", "\xe2\x80", "\0"};
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20261221);
  // Both bounds are inclusive, hence the last index and not the size.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 24);
  std::vector<Context> starts;
  // The states are walked by number up to CSSLineCmt, and the delimiters up to Unquoted. A value
  // declared after either one would not be tried until the bound is moved.
  for (int state = 0; state <= static_cast<int>(State::CSSLineCmt); ++state) {
    for (int delim = 0; delim <= static_cast<int>(Delim::Unquoted); ++delim) {
      Context context;
      context.state = static_cast<State>(state);
      context.delim = static_cast<Delim>(delim);
      // Element and attribute kind are derived from the loop counters to vary them without two
      // more loops. The resulting mixes need not occur in real templates; the machine must still
      // finish on them.
      context.element = static_cast<Element>(state % 5);
      context.attr = static_cast<AttrKind>(delim % 6);
      starts.push_back(context);
    }
  }
  for (const Context& start : starts) {
    for (int round = 0; round < 200; ++round) {
      std::string text;
      for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
      Context end;
      const auto rewritten = rewriteText(start, text, end);
      const auto advanced = contextAfter(start, text);
      // Rewriting and plain advancing must agree: both fail or both succeed, and on success they
      // end in the same context. Otherwise the emitted text and the escaping chosen after it could
      // drift apart.
      ASSERT_EQ(rewritten.has_value(), advanced.has_value()) << toString(start) << " " << text;
      if (advanced) {
        EXPECT_EQ(end, *advanced) << toString(start) << " " << text;
      }
    }
  }
}

// The kind is found after a "data-" or namespace prefix is set aside: data-href counts as href,
// xlink:href too, and xmlns names are URLs themselves. Unknown names that look like URLs, such as
// my-uri, count as URLs, but the known name srclang does not. For "type" the element decides:
// ScriptType in a script, elsewhere no kind but marked sensitive.
TEST(TransitionTest, AttributeClassification) {
  struct Row {
    const char* name;
    Element element;
    AttrKind kind;
    bool sensitive;
  };
  const Row rows[] = {
      {"href", Element::None, AttrKind::Url, false},          {"data-href", Element::None, AttrKind::Url, false},
      {"xlink:href", Element::None, AttrKind::Url, false},    {"xmlns", Element::None, AttrKind::Url, false},
      {"xmlns:svg", Element::None, AttrKind::Url, false},     {"onload", Element::None, AttrKind::Script, false},
      {"data-onload", Element::None, AttrKind::Script, false}, {"style", Element::None, AttrKind::Style, false},
      {"srcset", Element::None, AttrKind::Srcset, false},     {"srclang", Element::None, AttrKind::None, false},
      {"imgsrc", Element::None, AttrKind::Url, false},        {"my-uri", Element::None, AttrKind::Url, false},
      {"posturl", Element::None, AttrKind::Url, false},       {"type", Element::Script, AttrKind::ScriptType, false},
      {"type", Element::None, AttrKind::None, true},          {"http-equiv", Element::None, AttrKind::None, true},
      {"srcdoc", Element::None, AttrKind::None, true},        {"title", Element::None, AttrKind::None, false},
      {"data-", Element::None, AttrKind::None, false},        {"x:title", Element::None, AttrKind::None, false},
  };
  for (const Row& row : rows) {
    // Declared anew for each row, so a true from the row before cannot carry over.
    bool sensitive = false;
    EXPECT_EQ(classifyAttribute(row.name, row.element, sensitive), row.kind) << row.name;
    EXPECT_EQ(sensitive, row.sensitive) << row.name;
  }
}

}  // namespace
}  // namespace gatehouse::tmpl
