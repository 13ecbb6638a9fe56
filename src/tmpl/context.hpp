// The escaper's context: where in the HTML output a point of a template lies, and how text moves it.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace gatehouse::tmpl {

// The HTML, script or style construct the output is in.
enum class State : std::uint8_t {
  Text,         // element content
  Tag,          // inside a start or end tag, between attributes
  AttrName,     // inside an attribute name
  AfterName,    // after an attribute name, before a possible '='
  BeforeValue,  // after '=', before the value
  HTMLComment,  // inside <!-- -->
  RCDATA,       // content of textarea or title: text, but no tags
  Attr,         // a plain attribute value
  URL,          // a URL attribute value
  Srcset,       // a srcset attribute value
  JS,           // script, between tokens
  JSDqStr,      // a "..." string in script
  JSSqStr,      // a '...' string in script
  JSTmplLit,    // a `...` template literal in script
  JSRegexp,     // a /.../ regular expression literal in script
  JSBlockCmt,   // a /* */ comment in script
  JSLineCmt,    // a // comment in script
  CSS,          // style, between tokens
  CSSDqStr,     // a "..." string in style
  CSSSqStr,     // a '...' string in style
  CSSDqURL,     // url("...") in style
  CSSSqURL,     // url('...') in style
  CSSURL,       // url(...) unquoted in style
  CSSBlockCmt,  // a /* */ comment in style
  CSSLineCmt,   // a // comment in style
  Error,        // no safe context could be computed
  Dead,         // after {{break}} or {{continue}}: unreachable
};

// How the attribute value we are in ends.
enum class Delim : std::uint8_t { None, Double, Single, Unquoted };

// Which part of a URL we are in.
enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFragment, Unknown };

// What a '/' would start in script.
enum class JsCtx : std::uint8_t { Regexp, Div, Unknown };

// The kind of attribute whose name or value we are in.
enum class AttrKind : std::uint8_t { None, Script, ScriptType, Style, Url, Srcset };

// The element whose content we are in, or whose tag we are inside.
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

struct Context {
  State state = State::Text;
  Delim delim = Delim::None;
  UrlPart url = UrlPart::None;
  JsCtx js = JsCtx::Regexp;
  AttrKind attr = AttrKind::None;
  Element element = Element::None;
  std::vector<int> braces;  // one counter per open "${" of a JS template literal

  friend bool operator==(const Context&, const Context&) = default;
  friend auto operator<=>(const Context&, const Context&) = default;  // orders the prepared-body index
};

// "{URL delim=double url=none js=regexp attr=url element=none}" (plus " braces=[0 1]" when open).
[[nodiscard]] std::string toString(const Context& context);

[[nodiscard]] std::string_view toString(State state);

// The state an attribute value of this kind starts in (URL for href, JS for onclick, ...).
[[nodiscard]] State valueStartState(AttrKind attr);

// Resolves the states that an action cannot stand in as they are: a tag becomes an attribute
// name, a point before or after an attribute name becomes the start of an unquoted value or a
// plain attribute name. Other contexts are returned unchanged.
[[nodiscard]] Context nudge(Context context);

// The context after two branches that ended in `a` and `b`, or the description of why they cannot
// be reconciled ("{{if}} branches end in different contexts: ..."). `construct` is "if", "with" or
// "range".
[[nodiscard]] std::expected<Context, std::string> join(const Context& a, const Context& b, std::string_view construct);

// One step of the context machine over template text.
struct Step {
  Context context;      // the context after the consumed bytes
  std::size_t consumed; // bytes of the text used; 0 only when the text is empty or an end tag starts it
};

// A transition failure: the description and the offset of the offending text within the text.
struct StepError {
  std::string description;
  std::size_t offset = 0;
};

// Advances `context` over a prefix of `text` (which must not be empty). Pure: the same input gives
// the same step. Fails when the text cannot be escaped safely (a quote in an attribute name, an
// unfinished escape in a string, an ambiguous '/').
[[nodiscard]] std::expected<Step, StepError> step(const Context& context, std::string_view text);

// The failure reported if a step ever consumed nothing without changing the context.
[[nodiscard]] std::unexpected<StepError> noProgress(std::size_t offset);

// Runs `step` until `text` is used up: the context at its end.
[[nodiscard]] std::expected<Context, StepError> contextAfter(Context context, std::string_view text);

// The text written for a text node standing in `context`: comments removed, stray '<' escaped,
// special tags in script literals defused. `end` receives the context after the text.
[[nodiscard]] std::expected<std::string, StepError> rewriteText(const Context& context, std::string_view text,
                                                                Context& end);

// True for the comment states (their text is dropped from script, style and element content).
[[nodiscard]] bool isCommentState(State state);

// The attribute kind a lower-cased attribute name has inside `element` (data- prefix, namespaces).
// `sensitive` is set for names the attribute-name filter refuses although their values are plain.
[[nodiscard]] AttrKind classifyAttribute(std::string_view lowerName, Element element, bool& sensitive);

}  // namespace gatehouse::tmpl
