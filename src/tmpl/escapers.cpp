// The escapers of contextual escaping: each turns a value's text into bytes safe for one context.
#include "tmpl/escapers.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "base/hex.hpp"
#include "tmpl/context.hpp"
#include "tmpl/detail/decode.hpp"
#include "tmpl/detail/escape_text.hpp"
#include "tmpl/value.hpp"

namespace gatehouse::tmpl {
namespace {

// --- Replacement tables (ASCII bytes; an empty entry keeps the byte) ---

using Table = std::array<std::string_view, 128>;

struct Replacement {
  char byte;
  std::string_view text;
};

constexpr std::string_view ControlEscapes[32] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\u0008", "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};

constexpr Table tableOf(std::initializer_list<Replacement> replacements, bool escapeControls = false) {
  Table table{};
  if (escapeControls) {
    for (std::size_t byte = 0; byte < 32; ++byte) table[byte] = ControlEscapes[byte];
  }
  for (const Replacement& replacement : replacements) table[static_cast<unsigned char>(replacement.byte)] = replacement.text;
  return table;
}

// Element text, RCDATA and quoted attribute values. '+' is escaped so that a value cannot form a
// UTF-7 sequence in a page whose charset a browser guesses.
constexpr Table HtmlTable = tableOf({{'\0', "\xEF\xBF\xBD"}, {'"', "&#34;"}, {'&', "&amp;"}, {'\'', "&#39;"},
                                     {'+', "&#43;"}, {'<', "&lt;"}, {'>', "&gt;"}});

// The user's `html`.
constexpr Table UserHtmlTable = tableOf(
    {{'\0', "\xEF\xBF\xBD"}, {'"', "&#34;"}, {'&', "&amp;"}, {'\'', "&#39;"}, {'<', "&lt;"}, {'>', "&gt;"}});

// Unquoted attribute values end at white space and '>'; quotes, '=' and '`' confuse some parsers.
constexpr Table UnquotedAttrTable = tableOf(
    {{'\0', "&#xfffd;"}, {'\t', "&#9;"}, {'\n', "&#10;"}, {'\v', "&#11;"}, {'\f', "&#12;"}, {'\r', "&#13;"},
     {' ', "&#32;"},     {'"', "&#34;"}, {'&', "&amp;"},  {'\'', "&#39;"}, {'+', "&#43;"},  {'<', "&lt;"},
     {'=', "&#61;"},     {'>', "&gt;"},  {'`', "&#96;"}});

// Inside JS string literals: quotes of every kind, and the bytes that could end the script
// element or start an HTML comment.
constexpr Table JsStringTable = tableOf({{'"', "\\u0022"}, {'\'', "\\u0027"}, {'`', "\\u0060"}, {'&', "\\u0026"},
                                         {'+', "\\u002b"}, {'/', "\\/"}, {'<', "\\u003c"}, {'>', "\\u003e"},
                                         {'\\', "\\\\"}},
                                        true);

// Template literals also interpolate "${" and nest braces.
constexpr Table JsTemplateTable = tableOf({{'"', "\\u0022"}, {'\'', "\\u0027"}, {'`', "\\u0060"}, {'&', "\\u0026"},
                                           {'+', "\\u002b"}, {'/', "\\/"}, {'<', "\\u003c"}, {'>', "\\u003e"},
                                           {'\\', "\\\\"}, {'$', "\\u0024"}, {'{', "\\u007b"}, {'}', "\\u007d"}},
                                          true);

// Inside a regexp literal every metacharacter is escaped, so the value matches itself.
constexpr Table JsRegexpTable = tableOf(
    {{'"', "\\u0022"}, {'&', "\\u0026"}, {'\'', "\\u0027"}, {'+', "\\u002b"}, {'<', "\\u003c"}, {'>', "\\u003e"},
     {'$', "\\$"},     {'(', "\\("},     {')', "\\)"},      {'*', "\\*"},     {'-', "\\-"},     {'.', "\\."},
     {'/', "\\/"},     {'?', "\\?"},     {'[', "\\["},      {'\\', "\\\\"},   {']', "\\]"},     {'^', "\\^"},
     {'{', "\\{"},     {'|', "\\|"},     {'}', "\\}"}},
    true);

// JSON strings (RFC 8259 section 7), with the markup bytes escaped for script elements.
constexpr Table JsonStringTable = tableOf({{'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'<', "\\u003c"},
                                           {'>', "\\u003e"}, {'&', "\\u0026"}},
                                          true);

// CSS strings and url() (CSS Syntax Level 3, section 4.3.7 reads these back).
constexpr Table CssTable = tableOf({{'\0', "\\0"},  {'\t', "\\9"},  {'\n', "\\a"},  {'\f', "\\c"},  {'\r', "\\d"},
                                    {'"', "\\22"},  {'&', "\\26"},  {'\'', "\\27"}, {'(', "\\28"},  {')', "\\29"},
                                    {'+', "\\2b"},  {'/', "\\2f"},  {':', "\\3a"},  {';', "\\3b"},  {'<', "\\3c"},
                                    {'>', "\\3e"},  {'\\', "\\\\"}, {'{', "\\7b"},  {'}', "\\7d"}});

constexpr std::string_view UnsafeUrl = "#ZgatehouseZ";
constexpr auto npos = std::string_view::npos;

// --- Writing runs ---

// What replaces the non-ASCII sequence at a position: `text` (empty: keep the bytes) for `length` bytes.
struct NonAsciiReplacement {
  std::string_view text;
  std::size_t length;
};

// Scans `in`; at each byte with a replacement writes the pending run of plain bytes in one call,
// then the replacement. `nonAscii(in, at, buffer)` decides for bytes from 0x80 on and may format
// its replacement into `buffer`.
template <class NonAscii>
void writeEscaped(std::string_view in, std::string& out, const Table& table, NonAscii nonAscii) {
  std::size_t written = 0;
  char buffer[16];
  for (std::size_t at = 0; at < in.size();) {
    const auto byte = static_cast<unsigned char>(in[at]);
    std::string_view replacement;
    std::size_t length = 1;
    if (byte < 0x80) {
      replacement = table[byte];
    } else {
      const NonAsciiReplacement decided = nonAscii(in, at, buffer);
      replacement = decided.text;
      length = decided.length;
    }
    if (!replacement.empty()) {
      out.append(in.substr(written, at - written));
      out.append(replacement);
      written = at + length;
    }
    at += length;
  }
  out.append(in.substr(written));
}

NonAsciiReplacement keepNonAscii(std::string_view, std::size_t, char*) { return {{}, 1}; }

// U+2028 and U+2029 end lines in JavaScript before ES2019 and so would end a string literal.
NonAsciiReplacement escapeJsLineSeparators(std::string_view in, std::size_t at, char*) {
  const std::string_view rest = in.substr(at);
  if (rest.starts_with("\u2028")) return {"\\u2028", 3};
  if (rest.starts_with("\u2029")) return {"\\u2029", 3};
  return {{}, 1};
}

void escapeWithTable(std::string_view in, std::string& out, const Table& table) {
  writeEscaped(in, out, table, keepNonAscii);
}

void escapeJsWithTable(std::string_view in, std::string& out, const Table& table) {
  writeEscaped(in, out, table, escapeJsLineSeparators);
}

void escapeAttrUnquoted(std::string_view in, std::string& out) {
  // An empty unquoted value would let the next attribute's text become this one's value.
  if (in.empty()) {
    out += UnsafePlaceholder;
    return;
  }
  writeEscaped(in, out, UnquotedAttrTable, [](std::string_view text, std::size_t at, char* buffer) {
    const detail::CodePoint point = detail::decodeUtf8(text, at);
    if (!point.valid) return NonAsciiReplacement{"&#xfffd;", 1};
    // Noncharacters and the Specials block, which HTML parsers may replace or drop.
    const bool special = (point.value >= 0xFDD0 && point.value <= 0xFDEF) || (point.value >= 0xFFF0 && point.value <= 0xFFFF);
    if (!special) return NonAsciiReplacement{{}, point.length};
    const int size = std::snprintf(buffer, 16, "&#x%x;", static_cast<unsigned>(point.value));
    return NonAsciiReplacement{std::string_view(buffer, static_cast<std::size_t>(size)), point.length};
  });
}

void escapeJsRegexp(std::string_view in, std::string& out) {
  // An empty regexp would turn "/{{.}}/" into the line comment "//".
  if (in.empty()) {
    out += "(?:)";
    return;
  }
  escapeJsWithTable(in, out, JsRegexpTable);
}

void escapeCss(std::string_view in, std::string& out) {
  std::size_t written = 0;
  for (std::size_t at = 0; at < in.size(); ++at) {
    const auto byte = static_cast<unsigned char>(in[at]);
    if (byte >= 0x80 || CssTable[byte].empty()) continue;
    out.append(in.substr(written, at - written));
    out.append(CssTable[byte]);
    written = at + 1;
    // A hex escape ends at the first non-hex byte; a space ends it explicitly.
    const bool needsSpace = at + 1 == in.size() || detail::isHexDigit(in[at + 1]) || detail::isHtmlSpace(in[at + 1]);
    if (in[at] != '\\' && needsSpace) out += ' ';
  }
  out.append(in.substr(written));
}

// --- URLs (RFC 3986) ---

bool isUnreserved(char c) { return detail::isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

bool isReserved(char c) { return std::string_view("!#$&*+,/:;=?@[]").find(c) != npos; }

void appendPercent(std::string& out, unsigned char byte, bool upper) {
  const char* digits = base::hexDigits(upper);
  out += '%';
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

template <class Keep>
void percentEncode(std::string_view in, std::string& out, Keep keep, bool upper = false) {
  std::size_t written = 0;
  for (std::size_t at = 0; at < in.size(); ++at) {
    if (keep(in, at)) continue;
    out.append(in.substr(written, at - written));
    appendPercent(out, static_cast<unsigned char>(in[at]), upper);
    written = at + 1;
  }
  out.append(in.substr(written));
}

void normalizeUrl(std::string_view in, std::string& out) {
  percentEncode(in, out, [](std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c == '%') return at + 2 < text.size() && detail::isHexDigit(text[at + 1]) && detail::isHexDigit(text[at + 2]);
    return isUnreserved(c) || isReserved(c);
  });
}

void escapeUrl(std::string_view in, std::string& out) {
  percentEncode(in, out, [](std::string_view text, std::size_t at) { return isUnreserved(text[at]); });
}

void userUrlquery(std::string_view in, std::string& out) {
  std::size_t written = 0;
  for (std::size_t at = 0; at < in.size(); ++at) {
    if (isUnreserved(in[at])) continue;
    out.append(in.substr(written, at - written));
    if (in[at] == ' ') {
      out += '+';
    } else {
      appendPercent(out, static_cast<unsigned char>(in[at]), true);
    }
    written = at + 1;
  }
  out.append(in.substr(written));
}

// A scheme other than http, https or mailto (javascript:, data:, vbscript:) could run script.
bool hasSafeScheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == npos) return true;
  const std::string_view scheme = url.substr(0, colon);
  if (scheme.find('/') != npos) return true;  // "/ok:colon" is a path, not a scheme
  const std::string lower = detail::lowerAscii(scheme);
  return lower == "http" || lower == "https" || lower == "mailto";
}

void filterUrl(std::string_view in, std::string& out) {
  if (hasSafeScheme(in)) {
    out.append(in);
  } else {
    out += UnsafeUrl;
  }
}

bool isSrcsetDescriptor(std::string_view text) {
  for (char c : text) {
    if (!detail::isHtmlSpace(c) && !detail::isAsciiAlnum(c)) return false;
  }
  return true;
}

// One image candidate of a srcset (WHATWG HTML section 4.8.4.2.2): URL, then a descriptor.
void escapeSrcsetCandidate(std::string_view candidate, std::string& out) {
  const std::size_t urlStart = std::min(candidate.find_first_not_of("\t\n\f\r "), candidate.size());
  const std::size_t urlEnd = std::min(candidate.find_first_of("\t\n\f\r ", urlStart), candidate.size());
  const std::string_view url = candidate.substr(urlStart, urlEnd - urlStart);
  const std::string_view descriptor = candidate.substr(urlEnd);
  if (!hasSafeScheme(url) || !isSrcsetDescriptor(descriptor)) {
    out += UnsafeUrl;
    return;
  }
  out.append(candidate.substr(0, urlStart));
  normalizeUrl(url, out);
  out.append(descriptor);
}

void escapeSrcset(std::string_view in, std::string& out) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = in.find(',', start);
    escapeSrcsetCandidate(in.substr(start, comma == npos ? npos : comma - start), out);
    if (comma == npos) return;
    out += ',';
    start = comma + 1;
  }
}

// --- Names and style values ---

void filterAttrName(std::string_view in, std::string& out) {
  const std::string lower = detail::lowerAscii(in);
  bool sensitive = false;
  const bool plainChars = !lower.empty() && lower.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == npos;
  // A printed name must not introduce script, style or URL values, nor change the page's charset,
  // form target or script loading.
  if (!plainChars || classifyAttribute(lower, Element::None, sensitive) != AttrKind::None || sensitive) {
    out += UnsafePlaceholder;
    return;
  }
  out += lower;
}

// True when the decoded value could leave the property value or run code: string, url and block
// delimiters, comments, and the IE expression() and Mozilla -moz-binding hooks.
bool isUnsafeCssValue(std::string_view decoded) {
  if (decoded.find_first_of(std::string_view("\0\"'()/;@[\\]`{}<>", 17)) != npos) return true;
  if (decoded.find("--") != npos) return true;
  std::string word;
  for (char c : decoded) {
    if (detail::isAsciiAlnum(c) || c == '_') word += detail::lowerAscii(c);
  }
  return word.find("expression") != npos || word.find("mozbinding") != npos;
}

void filterCssValue(std::string_view in, std::string& out) {
  const std::string decoded = detail::decodeCss(in);
  if (isUnsafeCssValue(decoded)) {
    out += UnsafePlaceholder;
    return;
  }
  out += decoded;
}

bool isJsIdentifierCodePoint(const detail::CodePoint& point) {
  if (point.value < 0x80) {
    const char c = static_cast<char>(point.value);
    return detail::isAsciiAlnum(c) || c == '_' || c == '$';
  }
  return point.valid && detail::isLetter(point.value);
}

bool startsWithJsIdentifierChar(std::string_view text) {
  return !text.empty() && isJsIdentifierCodePoint(detail::decodeUtf8(text, 0));
}

bool endsWithJsIdentifierChar(std::string_view text) {
  if (text.empty()) return false;
  std::size_t lead = text.size() - 1;
  while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  return isJsIdentifierCodePoint(detail::decodeUtf8(text, lead));
}

// The value as a JSON expression. Numbers, booleans and null are set off by spaces so that they
// cannot fuse with a neighbouring keyword, number or comment ("x = {{.}}" with 42 → "x =  42 ").
void escapeJsValue(const Value& value, std::string& out) {
  if (value.kind() == Value::Kind::String) {
    appendJsonString(out, value.as_string());  // a string starts and ends with a quote
    return;
  }
  const std::size_t start = out.size();
  appendJson(out, value);
  const std::string_view json = std::string_view(out).substr(start);
  if (startsWithJsIdentifierChar(json) || endsWithJsIdentifierChar(json)) {
    out.insert(start, 1, ' ');
    out += ' ';
  }
}

// The first escaper of a chain receives the value itself.
void applyFirstEscaper(EscaperId id, const Value& value, std::string& out) {
  if (id == EscaperId::EscJsValue) {
    escapeJsValue(value, out);
    return;
  }
  if (value.kind() == Value::Kind::String) {
    applyEscaper(id, value.as_string(), out);
    return;
  }
  std::string text;
  if (value.isNil() && (id == EscaperId::Html || id == EscaperId::Urlquery)) {
    text = "<no value>";  // what the user's html and urlquery print for a missing value
  } else {
    appendText(text, value);
  }
  applyEscaper(id, text, out);
}

}  // namespace

void escapeValue(std::span<const EscaperId> chain, const Value& value, std::string& out) {
  if (chain.empty()) {
    appendText(out, value);
    return;
  }
  if (chain.size() == 1) {
    applyFirstEscaper(chain.front(), value, out);
    return;
  }
  // The intermediate texts of a chain live in per-thread buffers, so a steady-state render does not
  // allocate for them. Escapers never call back into escapeValue, so the buffers are never shared.
  thread_local std::string current;
  thread_local std::string next;
  current.clear();
  applyFirstEscaper(chain.front(), value, current);
  for (std::size_t i = 1; i + 1 < chain.size(); ++i) {
    next.clear();
    applyEscaper(chain[i], current, next);
    std::swap(current, next);
  }
  applyEscaper(chain.back(), current, out);
  constexpr std::size_t KeptCapacity = 64 * 1024;  // one huge value should not pin its memory
  if (current.capacity() > KeptCapacity) std::string().swap(current);
  if (next.capacity() > KeptCapacity) std::string().swap(next);
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  writeEscaped(text, out, JsonStringTable, [](std::string_view in, std::size_t at, char* buffer) {
    const NonAsciiReplacement separator = escapeJsLineSeparators(in, at, buffer);
    if (!separator.text.empty()) return separator;
    const detail::CodePoint point = detail::decodeUtf8(in, at);
    return NonAsciiReplacement{point.valid ? std::string_view{} : "\\ufffd", point.length};
  });
  out += '"';
}

std::string joinEscaperArguments(std::span<const Value> arguments, NilArgument nil) {
  if (arguments.size() == 1 && arguments.front().kind() == Value::Kind::String) return arguments.front().as_string();
  std::string text;
  bool previousIsString = true;  // no space before the first argument
  for (const Value& argument : arguments) {
    if (argument.isNil()) {
      if (nil == NilArgument::LeftOut) continue;
      text += "<no value>";  // joined as the string it reads as
      previousIsString = true;
      continue;
    }
    // Joined as `print` joins: a space only between two neighbours that are both not strings.
    const bool isString = argument.kind() == Value::Kind::String;
    if (!isString && !previousIsString) text += ' ';
    appendPrintForm(text, argument);
    previousIsString = isString;
  }
  return text;
}

void appendHtmlEscaped(std::string& out, std::string_view text) { escapeWithTable(text, out, UserHtmlTable); }

void appendQueryEscaped(std::string& out, std::string_view text) { userUrlquery(text, out); }

std::string_view escaperName(EscaperId id) {
  switch (id) {
    case EscaperId::EscHtml: return "escHtml";
    case EscaperId::EscRcdata: return "escRcdata";
    case EscaperId::EscAttr: return "escAttr";
    case EscaperId::EscAttrUnquoted: return "escAttrUnquoted";
    case EscaperId::EscDrop: return "escDrop";
    case EscaperId::FilterAttrName: return "filterAttrName";
    case EscaperId::FilterUrl: return "filterUrl";
    case EscaperId::NormUrl: return "normUrl";
    case EscaperId::EscUrl: return "escUrl";
    case EscaperId::EscSrcset: return "escSrcset";
    case EscaperId::EscJsValue: return "escJsValue";
    case EscaperId::EscJsString: return "escJsString";
    case EscaperId::EscJsTemplate: return "escJsTemplate";
    case EscaperId::EscJsRegexp: return "escJsRegexp";
    case EscaperId::EscCss: return "escCss";
    case EscaperId::FilterCssValue: return "filterCssValue";
    case EscaperId::Html: return "html";
    case EscaperId::Urlquery: return "urlquery";
  }
  std::unreachable();
}

void applyEscaper(EscaperId id, std::string_view in, std::string& out) {
  switch (id) {
    case EscaperId::EscHtml:
    case EscaperId::EscRcdata:
    case EscaperId::EscAttr: escapeWithTable(in, out, HtmlTable); return;
    case EscaperId::EscAttrUnquoted: escapeAttrUnquoted(in, out); return;
    case EscaperId::EscDrop: return;
    case EscaperId::FilterAttrName: filterAttrName(in, out); return;
    case EscaperId::FilterUrl: filterUrl(in, out); return;
    case EscaperId::NormUrl: normalizeUrl(in, out); return;
    case EscaperId::EscUrl: escapeUrl(in, out); return;
    case EscaperId::EscSrcset: escapeSrcset(in, out); return;
    case EscaperId::EscJsValue: appendJsonString(out, in); return;
    case EscaperId::EscJsString: escapeJsWithTable(in, out, JsStringTable); return;
    case EscaperId::EscJsTemplate: escapeJsWithTable(in, out, JsTemplateTable); return;
    case EscaperId::EscJsRegexp: escapeJsRegexp(in, out); return;
    case EscaperId::EscCss: escapeCss(in, out); return;
    case EscaperId::FilterCssValue: filterCssValue(in, out); return;
    case EscaperId::Html: escapeWithTable(in, out, UserHtmlTable); return;
    case EscaperId::Urlquery: userUrlquery(in, out); return;
  }
  std::unreachable();
}

}  // namespace gatehouse::tmpl
