// Tests of the escaper's context value: printed form, nudging and the join of branch ends.
#include "tmpl/context.hpp"

#include <gtest/gtest.h>

namespace gatehouse::tmpl {
namespace {

// Builds Context values and checks how they print, how nudge moves them on and how join merges two
// of them. Nearly all comparisons go through toString, so a field missing from the printed form
// would also go unchecked in the nudge and join tests. The first test therefore pins the printed
// text exactly. join returns either a context or an error message, and its tests cover both
// outcomes.
Context make(State state, Delim delim = Delim::None, AttrKind attr = AttrKind::None, Element element = Element::None) {
  // Fields without a parameter keep their defaults, which print as "url=none" and "js=regexp" with
  // no braces part.
  Context context;
  context.state = state;
  context.delim = delim;
  context.attr = attr;
  context.element = element;
  return context;
}

// Works on its own copy, so a base context can be used in many rows and calls can be nested.
Context withUrl(Context context, UrlPart url) {
  context.url = url;
  return context;
}

Context withJs(Context context, JsCtx js) {
  context.js = js;
  return context;
}

TEST(ContextTest, PrintedForm) {
  EXPECT_EQ(toString(Context{}), "{Text delim=none url=none js=regexp attr=none element=none}");
  EXPECT_EQ(toString(make(State::URL, Delim::Double, AttrKind::Url)),
            "{URL delim=double url=none js=regexp attr=url element=none}");
  Context literal = make(State::JSTmplLit, Delim::None, AttrKind::None, Element::Script);
  // The braces part is printed only when there are entries, so it ends this text and is absent
  // from the others.
  literal.braces = {0, 2};
  literal.url = UrlPart::QueryOrFragment;
  literal.js = JsCtx::Div;
  EXPECT_EQ(toString(literal),
            "{JSTmplLit delim=none url=query-or-fragment js=div attr=none element=script braces=[0 2]}");
  EXPECT_EQ(toString(withJs(make(State::Attr, Delim::Unquoted, AttrKind::ScriptType), JsCtx::Unknown)),
            "{Attr delim=unquoted url=none js=unknown attr=script-type element=none}");
  EXPECT_EQ(toString(withUrl(make(State::CSSSqURL, Delim::Single, AttrKind::Srcset, Element::Style), UrlPart::PreQuery)),
            "{CSSSqURL delim=single url=pre-query js=regexp attr=srcset element=style}");
}

// A value placed right after the equals sign starts unquoted, in the state that its attribute kind
// calls for: Url leads to URL, Script to JS. The attribute kind is then cleared, while the element
// is kept, as the first row shows. After a name without an equals sign, the next thing is a new
// attribute name. Plain text and a value already begun stay as they are.
TEST(ContextTest, Nudge) {
  struct Row {
    Context from;
    Context to;
  };
  const Row rows[] = {
      {make(State::Tag, Delim::None, AttrKind::None, Element::Script), make(State::AttrName, Delim::None, AttrKind::None, Element::Script)},
      {make(State::BeforeValue, Delim::None, AttrKind::Url), make(State::URL, Delim::Unquoted)},
      {make(State::BeforeValue, Delim::None, AttrKind::Script), make(State::JS, Delim::Unquoted)},
      {make(State::BeforeValue, Delim::None, AttrKind::Style), make(State::CSS, Delim::Unquoted)},
      {make(State::BeforeValue, Delim::None, AttrKind::Srcset), make(State::Srcset, Delim::Unquoted)},
      {make(State::BeforeValue, Delim::None, AttrKind::ScriptType), make(State::Attr, Delim::Unquoted)},
      {make(State::AfterName, Delim::None, AttrKind::Url), make(State::AttrName)},
      {make(State::URL, Delim::Double, AttrKind::Url), make(State::URL, Delim::Double, AttrKind::Url)},  // already a value
      {Context{}, Context{}},
  };
  // Comparing printed forms makes a mismatch show which fields differ.
  for (const Row& row : rows) EXPECT_EQ(toString(nudge(row.from)), toString(row.to)) << toString(row.from);
}

// Dead gives way to the other end and Error wins over it, in either order. Ends that differ only
// in url or only in js are merged by setting that field to Unknown. A tag joined with an attribute
// name becomes the attribute name, the same step that nudge takes from a tag.
TEST(ContextTest, JoinReconcilesWhatItCan) {
  const Context url = make(State::URL, Delim::Double, AttrKind::Url);
  const Context js = make(State::JS, Delim::None, AttrKind::None, Element::Script);
  Context dead;
  dead.state = State::Dead;
  Context error;
  error.state = State::Error;
  struct Row {
    Context a;
    Context b;
    Context want;
  };
  const Row rows[] = {
      {url, url, url},
      {dead, url, url},  // a branch that left the loop adds nothing
      {url, dead, url},
      {error, url, error},
      {url, error, error},
      {withUrl(url, UrlPart::PreQuery), withUrl(url, UrlPart::QueryOrFragment), withUrl(url, UrlPart::Unknown)},
      {withJs(js, JsCtx::Div), js, withJs(js, JsCtx::Unknown)},
      {make(State::Tag), make(State::AttrName), make(State::AttrName)},  // `<a {{if}}b{{end}}`
      {make(State::BeforeValue, Delim::None, AttrKind::None), make(State::Attr, Delim::Unquoted),
       make(State::Attr, Delim::Unquoted)},  // `title={{if}}{{.}}{{end}}`
  };
  for (const Row& row : rows) {
    const auto joined = join(row.a, row.b, "if");
    // Must stop the test on failure, because the next line reads the joined value, which exists
    // only on success.
    ASSERT_TRUE(joined.has_value()) << toString(row.a) << " + " << toString(row.b);
    EXPECT_EQ(toString(*joined), toString(row.want)) << toString(row.a) << " + " << toString(row.b);
  }
}

// The message names the action passed as the third argument and prints both ends in argument
// order. The JS pair differs in url and js at once: either difference alone would be merged to
// Unknown, both together are refused.
TEST(ContextTest, JoinRefusesDifferentContexts) {
  const auto textAndUrl = join(Context{}, make(State::URL, Delim::Double, AttrKind::Url), "if");
  ASSERT_FALSE(textAndUrl.has_value());
  EXPECT_EQ(textAndUrl.error(),
            "{{if}} branches end in different contexts: {Text delim=none url=none js=regexp attr=none element=none}, "
            "{URL delim=double url=none js=regexp attr=url element=none}");
  // Differing in two fields is not reconciled, nor is a tag with an attribute value.
  EXPECT_FALSE(join(withJs(withUrl(make(State::JS), UrlPart::PreQuery), JsCtx::Div), make(State::JS), "with"));
  const auto tagAndAttr = join(make(State::Tag), make(State::Attr, Delim::Double), "range");
  ASSERT_FALSE(tagAndAttr.has_value());
  // Only the start is compared, enough to show that the action's name reaches the message and that
  // the first end is printed first.
  EXPECT_TRUE(tagAndAttr.error().starts_with("{{range}} branches end in different contexts: {Tag "));
}

}  // namespace
}  // namespace gatehouse::tmpl
