// The escaper's context value: printed form, nudging before an action, joining branch ends.
#include "tmpl/context.hpp"

#include <fmt/format.h>

#include <utility>

namespace gatehouse::tmpl {
namespace {

// Prints context values for messages and reconciles the contexts that two template branches end
// in. The join settles the plain cases first, then tolerates a difference in one field alone, and
// last nudges both sides and calls itself on the results. Nudging relies on the attribute kind to
// pick the state a value starts in, and the toString overloads supply the failure text. Nothing
// here keeps state: contexts come in by value or const reference and a new one goes out.
std::string_view toString(Delim delim) {
  switch (delim) {
    case Delim::None: return "none";
    case Delim::Double: return "double";
    case Delim::Single: return "single";
    case Delim::Unquoted: return "unquoted";
  }
  // Each enumerator returns above, so getting here is undefined behaviour; a new enumerator needs
  // its own case.
  std::unreachable();
}

std::string_view toString(UrlPart url) {
  switch (url) {
    case UrlPart::None: return "none";
    case UrlPart::PreQuery: return "pre-query";
    case UrlPart::QueryOrFragment: return "query-or-fragment";
    case UrlPart::Unknown: return "unknown";
  }
  std::unreachable();
}

std::string_view toString(JsCtx js) {
  switch (js) {
    case JsCtx::Regexp: return "regexp";
    case JsCtx::Div: return "div";
    case JsCtx::Unknown: return "unknown";
  }
  std::unreachable();
}

std::string_view toString(AttrKind attr) {
  switch (attr) {
    case AttrKind::None: return "none";
    case AttrKind::Script: return "script";
    case AttrKind::ScriptType: return "script-type";
    case AttrKind::Style: return "style";
    case AttrKind::Url: return "url";
    case AttrKind::Srcset: return "srcset";
  }
  std::unreachable();
}

std::string_view toString(Element element) {
  switch (element) {
    case Element::None: return "none";
    case Element::Script: return "script";
    case Element::Style: return "style";
    case Element::Textarea: return "textarea";
    case Element::Title: return "title";
  }
  std::unreachable();
}

}  // namespace

std::string_view toString(State state) {
  switch (state) {
    case State::Text: return "Text";
    case State::Tag: return "Tag";
    case State::AttrName: return "AttrName";
    case State::AfterName: return "AfterName";
    case State::BeforeValue: return "BeforeValue";
    case State::HTMLComment: return "HTMLComment";
    case State::RCDATA: return "RCDATA";
    case State::Attr: return "Attr";
    case State::URL: return "URL";
    case State::Srcset: return "Srcset";
    case State::JS: return "JS";
    case State::JSDqStr: return "JSDqStr";
    case State::JSSqStr: return "JSSqStr";
    case State::JSTmplLit: return "JSTmplLit";
    case State::JSRegexp: return "JSRegexp";
    case State::JSBlockCmt: return "JSBlockCmt";
    case State::JSLineCmt: return "JSLineCmt";
    case State::CSS: return "CSS";
    case State::CSSDqStr: return "CSSDqStr";
    case State::CSSSqStr: return "CSSSqStr";
    case State::CSSDqURL: return "CSSDqURL";
    case State::CSSSqURL: return "CSSSqURL";
    case State::CSSURL: return "CSSURL";
    case State::CSSBlockCmt: return "CSSBlockCmt";
    case State::CSSLineCmt: return "CSSLineCmt";
    case State::Error: return "Error";
    case State::Dead: return "Dead";
  }
  std::unreachable();
}

std::string toString(const Context& context) {
  // In a fmt string "{{" prints one brace, so the text opens with "{" and the state name; the
  // closing brace is appended after the optional list.
  std::string text = fmt::format("{{{} delim={} url={} js={} attr={} element={}", toString(context.state),
                                 toString(context.delim), toString(context.url), toString(context.js),
                                 toString(context.attr), toString(context.element));
  if (!context.braces.empty()) {
    text += fmt::format(" braces=[{}]", fmt::join(context.braces, " "));
  }
  text += '}';
  return text;
}

bool isCommentState(State state) {
  return state == State::HTMLComment || state == State::JSBlockCmt || state == State::JSLineCmt ||
         state == State::CSSBlockCmt || state == State::CSSLineCmt;
}

State valueStartState(AttrKind attr) {
  switch (attr) {
    // A ScriptType value is followed as plain attribute text, so the returned state no longer
    // tells the two kinds apart.
    case AttrKind::None:
    case AttrKind::ScriptType: return State::Attr;
    case AttrKind::Script: return State::JS;
    case AttrKind::Style: return State::CSS;
    case AttrKind::Url: return State::URL;
    case AttrKind::Srcset: return State::Srcset;
  }
  std::unreachable();
}

// Works on its own copy, so the caller can compare before and after, as join does. A second call
// changes nothing more, because neither AttrName nor any state from valueStartState matches a case
// below.
Context nudge(Context context) {
  if (context.state == State::Tag) {
    // An action between attributes prints an attribute name.
    context.state = State::AttrName;
  } else if (context.state == State::BeforeValue) {
    // `<a href={{.}}>`: the action starts an unquoted value.
    context.state = valueStartState(context.attr);
    context.delim = Delim::Unquoted;
    // The state carries the kind from here on. This must come after valueStartState has read attr:
    // Url gives state URL, delim Unquoted and attr None.
    context.attr = AttrKind::None;
  } else if (context.state == State::AfterName) {
    // `<a title {{.}}>`: the previous attribute had no value; the action names a new one.
    context.state = State::AttrName;
    // The kind belonged to the attribute name just passed, not to the one the action prints.
    context.attr = AttrKind::None;
  }
  return context;
}

std::expected<Context, std::string> join(const Context& a, const Context& b, std::string_view construct) {
  // Error is tested before Dead, so an Error branch beside a Dead one still yields Error. It is
  // returned as an ordinary context, not as the unexpected result.
  if (a.state == State::Error) return a;
  if (b.state == State::Error) return b;
  // Output never continues from a dead branch, so the other side alone decides; two dead branches
  // stay Dead.
  if (a.state == State::Dead) return b;
  if (b.state == State::Dead) return a;
  if (a == b) return a;

  Context relaxed = a;
  // Borrowing one field from b and comparing the whole shows whether that field is the sole
  // difference. PreQuery against QueryOrFragment merges, but not if delim differs too.
  relaxed.url = b.url;
  if (relaxed == b) {
    relaxed.url = UrlPart::Unknown;  // a later action here cannot know which URL part it is in
    return relaxed;
  }
  // Starting again from a makes url count once more, so contexts that differ in both url and js
  // are not merged here.
  relaxed = a;
  relaxed.js = b.js;
  if (relaxed == b) {
    relaxed.js = JsCtx::Unknown;  // a later '/' cannot be told to be a division or a regexp
    return relaxed;
  }
  const Context nudgedA = nudge(a);
  const Context nudgedB = nudge(b);
  // Recursing only after a change bounds the depth, since nudged contexts nudge to themselves. Tag
  // and AfterName, otherwise equal, both become AttrName and then match.
  if (nudgedA != a || nudgedB != b) {
    auto joined = join(nudgedA, nudgedB, construct);
    // A failure of the inner call is dropped, so the message below shows the contexts as the
    // branches really ended, not the nudged ones.
    if (joined) return joined;
  }
  return std::unexpected(
      fmt::format("{{{{{}}}}} branches end in different contexts: {}, {}", construct, toString(a), toString(b)));
}

}  // namespace gatehouse::tmpl
