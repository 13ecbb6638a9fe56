// The context machine: how template text moves the escaper's context, one step at a time.
#include "tmpl/context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <utility>

#include "tmpl/detail/decode.hpp"
#include "tmpl/detail/escape_text.hpp"

namespace gatehouse::tmpl {
namespace {

using detail::isAsciiAlnum;
using detail::isAsciiAlpha;
using detail::isAsciiDigit;
using detail::isHtmlSpace;
using detail::quote;
using StepResult = std::expected<Step, StepError>;

constexpr auto npos = std::string_view::npos;
constexpr std::string_view HtmlSpace = "\t\n\f\r ";

Context contextIn(State state, Element element = Element::None) {
  Context context;
  context.state = state;
  context.element = element;
  return context;
}

std::unexpected<StepError> fail(std::string description, std::size_t offset) {
  return std::unexpected(StepError{std::move(description), offset});
}

std::size_t skipHtmlSpace(std::string_view text, std::size_t from = 0) {
  const std::size_t at = text.find_first_not_of(HtmlSpace, from);
  return at == npos ? text.size() : at;
}

// U+2028 and U+2029 are line terminators in JavaScript (ECMA-262 section 12.3).
bool isJsLineSeparatorAt(std::string_view text, std::size_t at) {
  return text.substr(at, 3) == "\u2028" || text.substr(at, 3) == "\u2029";
}

// --- Element text and tags (WHATWG HTML section 13.2.5, data and tag states) ---

// tag-name = ASCII-letter *( ASCII-alnum / ( ("-" / ":") ASCII-alnum ) )
std::size_t tagNameEnd(std::string_view text, std::size_t at) {
  if (at >= text.size() || !isAsciiAlpha(text[at])) return at;
  ++at;
  while (at < text.size()) {
    if (isAsciiAlnum(text[at])) {
      ++at;
    } else if ((text[at] == '-' || text[at] == ':') && at + 1 < text.size() && isAsciiAlnum(text[at + 1])) {
      at += 2;
    } else {
      break;
    }
  }
  return at;
}

Element elementNamed(std::string_view lowerName) {
  if (lowerName == "script") return Element::Script;
  if (lowerName == "style") return Element::Style;
  if (lowerName == "textarea") return Element::Textarea;
  if (lowerName == "title") return Element::Title;
  return Element::None;
}

std::string_view elementName(Element element) {
  switch (element) {
    case Element::None: return "";
    case Element::Script: return "script";
    case Element::Style: return "style";
    case Element::Textarea: return "textarea";
    case Element::Title: return "title";
  }
  std::unreachable();
}

// Text: a '<' opens a comment or a tag only when a tag name or "!--" follows it; any other '<'
// is text (the rewriter escapes it).
StepResult stepText(const Context& context, std::string_view text) {
  for (std::size_t at = text.find('<'); at != npos && at + 1 < text.size(); at = text.find('<', at + 1)) {
    if (text.substr(at).starts_with("<!--")) return Step{contextIn(State::HTMLComment), at + 4};
    const bool endTag = text[at + 1] == '/';
    const std::size_t nameStart = at + 1 + (endTag ? 1 : 0);
    const std::size_t nameEnd = tagNameEnd(text, nameStart);
    if (nameEnd == nameStart) continue;
    Context next = contextIn(State::Tag);
    if (!endTag) next.element = elementNamed(detail::lowerAscii(text.substr(nameStart, nameEnd - nameStart)));
    return Step{next, nameEnd};
  }
  return Step{context, text.size()};
}

State contentState(Element element) {
  switch (element) {
    case Element::None: return State::Text;
    case Element::Script: return State::JS;
    case Element::Style: return State::CSS;
    case Element::Textarea:
    case Element::Title: return State::RCDATA;
  }
  std::unreachable();
}

// An attribute name runs to HTML space, '=', '>' or the end. Quotes and '<' in a name are refused:
// browsers would read them as part of the name, but a template author almost surely meant markup.
std::expected<std::size_t, StepError> attributeNameEnd(std::string_view text, std::size_t from) {
  const std::size_t end = std::min(text.find_first_of("\t\n\f\r =>", from), text.size());
  const std::size_t bad = text.substr(0, end).find_first_of("\"'<", from);
  if (bad != npos) return fail(fmt::format("{} in attribute name: {}", quote(text.substr(bad, 1)), quote(text, 32)), bad);
  return end;
}

// Tag: between attributes, where '>' ends the tag and anything else starts an attribute name.
StepResult stepTag(const Context& context, std::string_view text) {
  const std::size_t at = skipHtmlSpace(text);
  if (at == text.size()) return Step{context, text.size()};
  if (text[at] == '>') {
    return Step{contextIn(contentState(context.element), context.element), at + 1};
  }
  if (text[at] == '=') {
    return fail(fmt::format("expected space, attr name, or end of tag, but got {}", quote(text.substr(at))), at);
  }
  const auto end = attributeNameEnd(text, at);
  if (!end) return std::unexpected(end.error());
  bool sensitive = false;
  Context next = contextIn(*end == text.size() ? State::AttrName : State::AfterName, context.element);
  next.attr = classifyAttribute(detail::lowerAscii(text.substr(at, *end - at)), context.element, sensitive);
  return Step{next, *end};
}

// AttrName: the rest of a name begun before (in earlier text or printed by an action).
StepResult stepAttrName(const Context& context, std::string_view text) {
  const auto end = attributeNameEnd(text, 0);
  if (!end) return std::unexpected(end.error());
  Context next = context;
  if (*end < text.size()) next.state = State::AfterName;
  return Step{next, *end};
}

// AfterName: '=' introduces the value; anything else means the attribute has none.
StepResult stepAfterName(const Context& context, std::string_view text) {
  const std::size_t at = skipHtmlSpace(text);
  if (at == text.size()) return Step{context, text.size()};
  Context next = context;
  if (text[at] == '=') {
    next.state = State::BeforeValue;
    return Step{next, at + 1};
  }
  next.state = State::Tag;
  next.attr = AttrKind::None;
  return Step{next, at};
}

// BeforeValue: the value is quoted by '"' or '\'', or else unquoted from its first byte.
StepResult stepBeforeValue(const Context& context, std::string_view text) {
  const std::size_t at = skipHtmlSpace(text);
  if (at == text.size()) return Step{context, text.size()};
  Context next = context;
  next.state = valueStartState(context.attr);
  next.js = JsCtx::Regexp;
  next.url = UrlPart::None;
  std::size_t consumed = at + 1;
  if (text[at] == '"') {
    next.delim = Delim::Double;
  } else if (text[at] == '\'') {
    next.delim = Delim::Single;
  } else {
    next.delim = Delim::Unquoted;
    consumed = at;
  }
  return Step{next, consumed};
}

// HTMLComment: everything up to "-->" is comment (WHATWG HTML section 13.2.5.43 onwards).
StepResult stepHtmlComment(const Context& context, std::string_view text) {
  const std::size_t end = text.find("-->");
  if (end == npos) return Step{context, text.size()};
  return Step{Context{}, end + 3};
}

// URL and srcset values: only which part of the URL we are in matters (RFC 3986 section 3).
StepResult stepUrl(const Context& context, std::string_view text) {
  Context next = context;
  if (text.find_first_of("#?") != npos) {
    next.url = UrlPart::QueryOrFragment;
  } else if (context.url == UrlPart::None && text.find_first_not_of(HtmlSpace) != npos) {
    next.url = UrlPart::PreQuery;
  }
  return Step{next, text.size()};
}

// --- Script (ECMA-262 lexical grammar, as far as strings, comments and regexps go) ---

bool isJsKeywordBeforeExpression(std::string_view word) {
  static constexpr std::string_view Keywords[] = {
      "break", "case", "continue", "delete", "do",  "else",   "finally",
      "in",    "instanceof", "return", "throw", "try", "typeof", "void"};
  return std::ranges::find(Keywords, word) != std::end(Keywords);
}

// The identifier (ASCII letters, digits, '_', '$', Unicode letters) that ends `run`.
std::string_view trailingJsIdentifier(std::string_view run) {
  std::size_t start = run.size();
  while (start > 0) {
    std::size_t lead = start - 1;
    while (lead > 0 && (static_cast<unsigned char>(run[lead]) & 0xC0) == 0x80) --lead;
    const detail::CodePoint point = detail::decodeUtf8(run, lead);
    const bool identifier = point.value < 0x80 ? (isAsciiAlnum(run[lead]) || run[lead] == '_' || run[lead] == '$')
                                               : (point.valid && detail::isLetter(point.value));
    if (!identifier || lead + point.length != start) break;
    start = lead;
  }
  return run.substr(start);
}

// Whether a '/' after `run` starts a regexp or divides (ECMA-262 section 12: a regexp can only
// start where an expression can).
JsCtx jsNext(std::string_view run, JsCtx previous) {
  std::size_t end = run.size();
  while (end > 0) {
    if (isHtmlSpace(run[end - 1])) {
      --end;
    } else if (end >= 3 && isJsLineSeparatorAt(run, end - 3)) {
      end -= 3;
    } else {
      break;
    }
  }
  run = run.substr(0, end);
  if (run.empty()) return previous;
  const char last = run.back();
  if (last == '+' || last == '-') {
    const std::size_t kept = run.find_last_not_of(last);
    const std::size_t length = kept == npos ? run.size() : run.size() - kept - 1;
    return length % 2 == 1 ? JsCtx::Regexp : JsCtx::Div;  // "a + /re/" but "a++ / b"
  }
  if (last == '.') return run.size() >= 2 && isAsciiDigit(run[run.size() - 2]) ? JsCtx::Div : JsCtx::Regexp;
  if (std::string_view(",<>=*%&|^?!~([:;{}").find(last) != npos) return JsCtx::Regexp;
  return isJsKeywordBeforeExpression(trailingJsIdentifier(run)) ? JsCtx::Regexp : JsCtx::Div;
}

// The first byte in script that changes state: a quote, a slash, a brace, or a line comment
// opener of HTML-era scripts ("<!--", "-->") or a hashbang.
std::size_t findJsToken(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    switch (text[at]) {
      case '"': case '\'': case '`': case '/': case '{': case '}': return at;
      case '<': if (text.substr(at).starts_with("<!--")) return at; break;
      case '-': if (text.substr(at).starts_with("-->")) return at; break;
      case '#': if (text.substr(at).starts_with("#!")) return at; break;
      default: break;
    }
  }
  return npos;
}

StepResult stepJsSlash(Context next, std::string_view text, std::size_t at) {
  const char after = at + 1 < text.size() ? text[at + 1] : '\0';
  if (after == '/') return Step{(next.state = State::JSLineCmt, next), at + 2};
  if (after == '*') return Step{(next.state = State::JSBlockCmt, next), at + 2};
  switch (next.js) {
    case JsCtx::Regexp: next.state = State::JSRegexp; return Step{next, at + 1};
    case JsCtx::Div: next.js = JsCtx::Regexp; return Step{next, at + 1};
    case JsCtx::Unknown:
      return fail(fmt::format("'/' could start a division or regexp: {}", quote(text.substr(at), 32)), at);
  }
  std::unreachable();
}

StepResult stepJsBrace(Context next, char brace, std::size_t at) {
  next.js = JsCtx::Regexp;
  if (next.braces.empty()) return Step{next, at + 1};
  if (brace == '{') {
    ++next.braces.back();
  } else if (--next.braces.back() < 0) {
    next.braces.pop_back();  // the "}" that closes a "${" substitution resumes the template literal
    next.state = State::JSTmplLit;
  }
  return Step{next, at + 1};
}

// JS: between tokens.
StepResult stepJs(const Context& context, std::string_view text) {
  const std::size_t at = findJsToken(text);
  Context next = context;
  next.js = jsNext(text.substr(0, at == npos ? text.size() : at), context.js);
  if (at == npos) return Step{next, text.size()};
  switch (text[at]) {
    case '"': next.state = State::JSDqStr; return Step{next, at + 1};
    case '\'': next.state = State::JSSqStr; return Step{next, at + 1};
    case '`': next.state = State::JSTmplLit; return Step{next, at + 1};
    case '/': return stepJsSlash(std::move(next), text, at);
    case '{': case '}': return stepJsBrace(std::move(next), text[at], at);
    case '<': next.state = State::JSLineCmt; return Step{next, at + 4};
    case '-': next.state = State::JSLineCmt; return Step{next, at + 3};
    default: next.state = State::JSLineCmt; return Step{next, at + 2};  // "#!"
  }
}

std::unexpected<StepError> unfinishedJsEscape(std::string_view text, std::size_t at) {
  return fail(fmt::format("unfinished escape sequence in JS string: {}", quote(text)), at);
}

// JSDqStr / JSSqStr: a backslash escapes the next byte; the matching quote ends the string.
StepResult stepJsString(const Context& context, std::string_view text, char quoteByte) {
  const char stops[] = {'\\', quoteByte, '\0'};
  for (std::size_t at = text.find_first_of(stops); at != npos; at = text.find_first_of(stops, at + 2)) {
    if (text[at] == quoteByte) {
      Context next = context;
      next.state = State::JS;
      next.js = JsCtx::Div;
      return Step{next, at + 1};
    }
    if (at + 1 == text.size()) return unfinishedJsEscape(text, at);
  }
  return Step{context, text.size()};
}

// JSRegexp: '/' ends the literal outside a character class.
StepResult stepJsRegexp(const Context& context, std::string_view text) {
  bool inClass = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    switch (text[at]) {
      case '\\':
        if (at + 1 == text.size()) return unfinishedJsEscape(text, at);
        ++at;
        break;
      case '[': inClass = true; break;
      case ']': inClass = false; break;
      case '/': {
        // "</script" is not the end of the regexp: the rewriter defuses it.
        const bool closesScriptTag = at > 0 && text[at - 1] == '<' &&
                                     detail::startsWithIgnoringCase(text.substr(at + 1), "script");
        if (inClass || closesScriptTag) break;
        Context next = context;
        next.state = State::JS;
        next.js = JsCtx::Div;
        return Step{next, at + 1};
      }
      default: break;
    }
  }
  // A class cannot be continued by an action: its bytes would need another escaper.
  if (inClass) return fail(fmt::format("unfinished JS regexp charset: {}", quote(text)), 0);
  return Step{context, text.size()};
}

// JSTmplLit: '`' ends the literal; "${" opens a substitution, which is script again.
StepResult stepJsTemplate(const Context& context, std::string_view text) {
  for (std::size_t at = text.find_first_of("\\`$"); at != npos; at = text.find_first_of("\\`$", at + 1)) {
    Context next = context;
    if (text[at] == '\\') {
      if (at + 1 == text.size()) return unfinishedJsEscape(text, at);
      ++at;
    } else if (text[at] == '`') {
      next.state = State::JS;
      next.js = JsCtx::Div;
      return Step{next, at + 1};
    } else if (at + 1 < text.size() && text[at + 1] == '{') {
      next.braces.push_back(0);
      next.state = State::JS;
      next.js = JsCtx::Regexp;
      return Step{next, at + 2};
    }
  }
  return Step{context, text.size()};
}

StepResult stepBlockComment(const Context& context, std::string_view text, State after) {
  const std::size_t end = text.find("*/");
  if (end == npos) return Step{context, text.size()};
  Context next = context;
  next.state = after;
  return Step{next, end + 2};
}

// JSLineCmt: ends before a line terminator (ECMA-262 section 12.3), which stays script.
StepResult stepJsLineComment(const Context& context, std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\n' || text[at] == '\r' || isJsLineSeparatorAt(text, at)) {
      Context next = context;
      next.state = State::JS;
      return Step{next, at};
    }
  }
  return Step{context, text.size()};
}

// --- Style (CSS Syntax Level 3, section 4) ---

bool isCssNameByte(char c) {
  return isAsciiAlnum(c) || c == '_' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// True when the '(' at `at` is the one of a url( token: "url" not continuing a longer name.
bool opensUrl(std::string_view text, std::size_t at) {
  std::string_view before = text.substr(0, at);
  before = before.substr(0, before.find_last_not_of(HtmlSpace) + 1);
  if (!detail::endsWithIgnoringCase(before, "url")) return false;
  return before.size() == 3 || !isCssNameByte(before[before.size() - 4]);
}

StepResult stepCssUrlStart(Context next, std::string_view text, std::size_t at) {
  const std::size_t start = skipHtmlSpace(text, at + 1);
  next.url = UrlPart::None;
  if (start < text.size() && text[start] == '"') return Step{(next.state = State::CSSDqURL, next), start + 1};
  if (start < text.size() && text[start] == '\'') return Step{(next.state = State::CSSSqURL, next), start + 1};
  next.state = State::CSSURL;
  return Step{next, start};
}

// CSS: between tokens.
StepResult stepCss(const Context& context, std::string_view text) {
  Context next = context;
  for (std::size_t at = text.find_first_of("(\"'/"); at != npos; at = text.find_first_of("(\"'/", at + 1)) {
    switch (text[at]) {
      case '(':
        if (opensUrl(text, at)) return stepCssUrlStart(std::move(next), text, at);
        break;
      case '/':
        if (at + 1 < text.size() && text[at + 1] == '/') return Step{(next.state = State::CSSLineCmt, next), at + 2};
        if (at + 1 < text.size() && text[at + 1] == '*') return Step{(next.state = State::CSSBlockCmt, next), at + 2};
        break;
      default:
        next.state = text[at] == '"' ? State::CSSDqStr : State::CSSSqStr;
        next.url = UrlPart::None;
        return Step{next, at + 1};
    }
  }
  return Step{context, text.size()};
}

// CSS strings and url(...): a backslash escapes the next byte; the terminator returns to CSS.
StepResult stepCssString(const Context& context, std::string_view text, std::string_view terminators) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\') {
      if (at + 1 == text.size()) {
        return fail(fmt::format("unfinished escape sequence in CSS string: {}", quote(text)), at);
      }
      ++at;
    } else if (terminators.find(text[at]) != npos) {
      Context next = context;
      next.state = State::CSS;
      next.url = UrlPart::None;
      return Step{next, at + 1};
    }
  }
  Context next = stepUrl(context, detail::decodeCss(text))->context;
  return Step{next, text.size()};
}

StepResult stepCssLineComment(const Context& context, std::string_view text) {
  const std::size_t end = text.find_first_of("\n\f\r");
  if (end == npos) return Step{context, text.size()};
  Context next = context;
  next.state = State::CSS;
  return Step{next, end};
}

// The rule of the context's state, without the end-tag search and attribute value ends.
StepResult stepInState(const Context& context, std::string_view text) {
  switch (context.state) {
    case State::Text: return stepText(context, text);
    case State::Tag: return stepTag(context, text);
    case State::AttrName: return stepAttrName(context, text);
    case State::AfterName: return stepAfterName(context, text);
    case State::BeforeValue: return stepBeforeValue(context, text);
    case State::HTMLComment: return stepHtmlComment(context, text);
    case State::RCDATA:
    case State::Attr:
    case State::Error:
    case State::Dead: return Step{context, text.size()};
    case State::URL:
    case State::Srcset: return stepUrl(context, text);
    case State::JS: return stepJs(context, text);
    case State::JSDqStr: return stepJsString(context, text, '"');
    case State::JSSqStr: return stepJsString(context, text, '\'');
    case State::JSTmplLit: return stepJsTemplate(context, text);
    case State::JSRegexp: return stepJsRegexp(context, text);
    case State::JSBlockCmt: return stepBlockComment(context, text, State::JS);
    case State::JSLineCmt: return stepJsLineComment(context, text);
    case State::CSS: return stepCss(context, text);
    case State::CSSDqStr:
    case State::CSSDqURL: return stepCssString(context, text, "\"");
    case State::CSSSqStr:
    case State::CSSSqURL: return stepCssString(context, text, "'");
    case State::CSSURL: return stepCssString(context, text, "\t\n\f\r )");
    case State::CSSBlockCmt: return stepBlockComment(context, text, State::CSS);
    case State::CSSLineCmt: return stepCssLineComment(context, text);
  }
  std::unreachable();
}

// --- Attribute values ---

bool isJavaScriptType(std::string_view raw) {
  static constexpr std::string_view Types[] = {
      "application/ecmascript", "application/javascript", "application/json", "application/ld+json",
      "application/x-ecmascript", "application/x-javascript", "module", "text/ecmascript", "text/javascript",
      "text/javascript1.0", "text/javascript1.1", "text/javascript1.2", "text/javascript1.3",
      "text/javascript1.4", "text/javascript1.5", "text/jscript", "text/livescript", "text/x-ecmascript",
      "text/x-javascript"};
  raw = raw.substr(0, raw.find(';'));
  const std::size_t first = raw.find_first_not_of(HtmlSpace);
  if (first == npos) return true;  // an empty type means JavaScript (WHATWG HTML section 4.12.1)
  raw = raw.substr(first, raw.find_last_not_of(HtmlSpace) + 1 - first);
  const std::string lower = detail::lowerAscii(raw);
  return std::ranges::find(Types, std::string_view(lower)) != std::end(Types);
}

// The end of the attribute value that starts the text, or npos when the value goes on.
std::size_t valueEnd(Delim delim, std::string_view text) {
  switch (delim) {
    case Delim::Double: return text.find('"');
    case Delim::Single: return text.find('\'');
    case Delim::Unquoted: return text.find_first_of("\t\n\f\r >");
    case Delim::None: break;
  }
  std::unreachable();
}

// Runs the value state's own rules over decoded value text (no end-tag search, no value end).
std::expected<Context, StepError> advanceInValue(Context context, std::string_view decoded) {
  for (std::size_t at = 0; at < decoded.size();) {
    auto next = stepInState(context, decoded.substr(at));
    if (!next) return std::unexpected(std::move(next.error()));
    if (next->consumed == 0 && next->context == context) return noProgress(at);
    at += next->consumed;
    context = std::move(next->context);
  }
  return context;
}

// Inside an attribute value: the value's own state runs over the decoded text until the delimiter.
StepResult stepAttrValue(const Context& context, std::string_view text) {
  const std::size_t end = valueEnd(context.delim, text);
  const std::string_view value = text.substr(0, end == npos ? text.size() : end);
  if (context.delim == Delim::Unquoted) {
    // These bytes end or confuse an unquoted value in some browsers (WHATWG HTML section 13.2.5.38).
    const std::size_t bad = value.find_first_of("\"'<=`");
    if (bad != npos) {
      return fail(fmt::format("{} in unquoted attr: {}", quote(value.substr(bad, 1)), quote(value)), bad);
    }
  }
  if (end == npos) {
    auto next = advanceInValue(context, detail::decodeCharacterReferences(text));
    if (!next) return std::unexpected(StepError{std::move(next.error().description), 0});
    return Step{std::move(*next), text.size()};
  }
  Context next = contextIn(State::Tag, context.element);
  if (context.attr == AttrKind::ScriptType && !isJavaScriptType(value)) next.element = Element::None;
  return Step{next, end + (context.delim == Delim::Unquoted ? 0 : 1)};
}

bool isScriptLiteralOrComment(State state) {
  return state == State::JSDqStr || state == State::JSSqStr || state == State::JSTmplLit || state == State::JSRegexp ||
         state == State::JSBlockCmt || state == State::JSLineCmt;
}

// The offset of "</name" followed by '>', white space or '/', ignoring ASCII case, or npos.
std::size_t findEndTag(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find("</"); at != npos; at = text.find("</", at + 1)) {
    const std::size_t after = at + 2 + name.size();
    if (after < text.size() && detail::startsWithIgnoringCase(text.substr(at + 2), name) &&
        std::string_view(">\t\n\f /").find(text[after]) != npos) {
      return at;
    }
  }
  return npos;
}

}  // namespace

std::unexpected<StepError> noProgress(std::size_t offset) {
  // Every rule consumes bytes or changes the state; failing closed beats looping if one did not.
  assert(false && "a step made no progress");
  return std::unexpected(StepError{"cannot follow the context of this text", offset});
}

StepResult step(const Context& context, std::string_view text) {
  if (context.delim != Delim::None) return stepAttrValue(context, text);
  // Raw text elements end only at their end tag (WHATWG HTML section 13.2.5.1, RAWTEXT and RCDATA),
  // whatever their content looks like; inside script literals the rewriter defuses such tags instead.
  if (context.element != Element::None &&
      !(context.element == Element::Script && isScriptLiteralOrComment(context.state))) {
    const std::size_t end = findEndTag(text, elementName(context.element));
    if (end == 0) return Step{Context{}, 0};
    if (end != npos) return stepInState(context, text.substr(0, end));
  }
  return stepInState(context, text);
}

std::expected<Context, StepError> contextAfter(Context context, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto next = step(context, text.substr(at));
    if (!next) {
      next.error().offset += at;
      return std::unexpected(std::move(next.error()));
    }
    if (next->consumed == 0 && next->context == context) return noProgress(at);
    at += next->consumed;
    context = std::move(next->context);
  }
  return context;
}

AttrKind classifyAttribute(std::string_view lowerName, Element element, bool& sensitive) {
  sensitive = false;
  if (element == Element::Script && lowerName == "type") return AttrKind::ScriptType;
  std::string_view name = lowerName;
  if (name.starts_with("data-")) {
    name.remove_prefix(5);
  } else if (const std::size_t colon = name.find(':'); colon != npos) {
    if (name.starts_with("xmlns")) return AttrKind::Url;
    name.remove_prefix(colon + 1);
  }
  static constexpr std::string_view UrlNames[] = {
      "action", "archive", "background", "cite", "classid", "codebase", "data", "formaction",
      "href", "icon", "longdesc", "manifest", "poster", "profile", "src", "usemap"};
  static constexpr std::string_view SensitiveNames[] = {
      "accept-charset", "async", "challenge", "charset", "content", "crossorigin", "defer", "enctype",
      "form", "formenctype", "formmethod", "formnovalidate", "http-equiv", "keytype", "language", "method",
      "novalidate", "pattern", "rel", "sandbox", "srcdoc", "type", "value"};
  if (std::ranges::find(UrlNames, name) != std::end(UrlNames) || name == "xmlns") return AttrKind::Url;
  if (name == "style") return AttrKind::Style;
  if (name == "srcset") return AttrKind::Srcset;
  if (name == "srclang") return AttrKind::None;
  if (std::ranges::find(SensitiveNames, name) != std::end(SensitiveNames)) {
    sensitive = true;
    return AttrKind::None;
  }
  if (name.starts_with("on")) return AttrKind::Script;  // event handlers run their value as script
  if (name.find("src") != npos || name.find("uri") != npos || name.find("url") != npos) return AttrKind::Url;
  return AttrKind::None;
}

}  // namespace gatehouse::tmpl
