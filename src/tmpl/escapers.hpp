// The escapers that contextual escaping attaches to output actions, and how a chain of them runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gatehouse::tmpl {

class Value;

// One step of an output action's escaper chain. Preparation picks the chain from the context in
// which the action stands; the executor only runs it.
enum class EscaperId : std::uint8_t {
  EscHtml,          // element text: HTML specials, '+', NUL -> U+FFFD
  EscRcdata,        // textarea/title content: the same table as EscHtml
  EscAttr,          // quoted attribute value: the same table as EscHtml
  EscAttrUnquoted,  // unquoted attribute value: also white space, '=', '`'; empty -> placeholder
  EscDrop,          // inside a comment: prints nothing
  FilterAttrName,   // attribute name: lower-cased, or the placeholder when not a plain name
  FilterUrl,        // URL start: refuses schemes other than http, https and mailto
  NormUrl,          // URL: percent-encodes bytes that are not allowed in a URL, keeps "%xx"
  EscUrl,           // URL query or fragment: percent-encodes everything but unreserved bytes
  EscSrcset,        // srcset attribute: each candidate filtered and normalised
  EscJsValue,       // script expression: the value as JSON
  EscJsString,      // inside a JS string literal
  EscJsTemplate,    // inside a JS template literal
  EscJsRegexp,      // inside a JS regular expression literal
  EscCss,           // inside a CSS string or url()
  FilterCssValue,   // CSS property value: the decoded text or the placeholder
  Html,             // the user's `html`, moved into the chain in place of an equivalent escaper
  Urlquery,         // the user's `urlquery`, moved into the chain likewise
};

// The name of an escaper, as used in tests and diagnostics ("escHtml", "html", ...).
[[nodiscard]] std::string_view escaperName(EscaperId id);

// Writes `value` through `chain` into `out` (appending). The first escaper receives the value
// itself: EscJsValue writes its JSON, Html and Urlquery see a nil as "<no value>", every other
// escaper sees the value's text (a string as is, nil as empty, otherwise its print form). Each
// later escaper receives the previous one's text. An empty chain appends the value's text.
// This is the call the executor makes for an output action; it never fails.
void escapeValue(std::span<const EscaperId> chain, const Value& value, std::string& out);

// Applies one escaper to text, appending the result to `out`.
void applyEscaper(EscaperId id, std::string_view in, std::string& out);

// What joinEscaperArguments does with a nil argument.
enum class NilArgument : std::uint8_t {
  LeftOut,  // dropped, as when `html a b …` is the whole pipeline of an output action
  Shown,    // written as "<no value>", as the `html`, `js` and `urlquery` built-ins print it
};

// The text that `html`, `js` or `urlquery` escapes: a single string as is; otherwise the print
// forms joined as `print` joins them (a space only between two neighbours that are both not
// strings), each nil treated as `nil` says. With NilArgument::LeftOut this is the text the executor
// passes, as a string value, to escapeValue when the escaper is the whole pipeline of an output action.
[[nodiscard]] std::string joinEscaperArguments(std::span<const Value> arguments,
                                               NilArgument nil = NilArgument::LeftOut);

// The user's `html` and `urlquery`, applied to text (also the escapers Html and Urlquery).
void appendHtmlEscaped(std::string& out, std::string_view text);
void appendQueryEscaped(std::string& out, std::string_view text);

// Appends `text` as a JSON string literal that is safe inside a script element (the string form
// of appendJson): `<`, `>`, `&`, U+2028 and U+2029 escaped, each invalid UTF-8 byte as \ufffd.
void appendJsonString(std::string& out, std::string_view text);

// The placeholder written where a value cannot be made safe for its context.
inline constexpr std::string_view UnsafePlaceholder = "ZgatehouseZ";

}  // namespace gatehouse::tmpl
