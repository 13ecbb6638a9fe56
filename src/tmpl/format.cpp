// The `printf` built-in: parses directives and formats template values by verb.
#include "tmpl/format.hpp"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/quote.hpp"
#include "tmpl/detail/utf8.hpp"

namespace gatehouse::tmpl {
namespace {

using Kind = Value::Kind;

// Width and precision above this are refused, so a directive cannot ask for unbounded memory.
constexpr int MaxWidth = 1000000;

// formatDirective fills one of these per "%" sequence, and the formatters for nested list and map
// elements receive the same one. A default-constructed Directive means plain formatting, which
// appendExtra relies on.
struct Directive {
  bool minus = false;  // pad on the right
  bool plus = false;   // always a sign
  bool sharp = false;  // alternate form: 0x, 0, U+0041 'A'
  bool space = false;  // a space for the sign of positive numbers; spaces between hex bytes
  bool zero = false;   // pad with zeros (after the sign)
  int width = -1;
  // -1 means not given, which differs from 0: "%d" of 0 prints 0, while "%.0d" of 0 prints no
  // digits.
  int precision = -1;
};

// Steps by the decoded length, so "é" (two bytes) counts as one. The loop needs a nonzero length
// from decodeUtf8 at every offset inside `s` to end.
std::size_t countCodePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += detail::decodeUtf8(s, i).length) ++n;
  return n;
}

// Takes the full 64-bit value so that negative and huge integers are rejected before a caller
// narrows them to char32_t; surrogates are refused too.
bool isValidCodePoint(std::int64_t c) { return c >= 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Pads `text` to the width (counted in code points): zeros or spaces on the left, spaces on the right.
void pad(std::string& out, const Directive& directive, std::string_view text, bool allowZero = true) {
  std::size_t length = countCodePoints(text);
  // The comparison comes before the subtraction, which is unsigned and would wrap for text longer
  // than the width. Width 5 with "abc" gives a fill of 2.
  std::size_t fill = directive.width > 0 && static_cast<std::size_t>(directive.width) > length ? directive.width - length : 0;
  if (directive.minus) {
    out += text;
    out.append(fill, ' ');
    return;
  }
  // Callers pass allowZero as false when they have placed the zeros themselves or when zeros would
  // spoil the text, as in "00NaN".
  out.append(fill, directive.zero && allowZero ? '0' : ' ');
  out += text;
}

// ---- integers ----------------------------------------------------------------------------

void appendQuotedRune(std::string& out, std::int64_t c) {
  char32_t r = isValidCodePoint(c) ? static_cast<char32_t>(c) : 0xFFFD;
  std::string utf8;
  detail::appendUtf8(utf8, r);
  std::string escaped;
  if (r == '\'') {
    escaped = "\\'";
  } else if (r == '"') {
    escaped = "\"";
  } else {
    base::appendEscaped(escaped, utf8);
  }
  out += '\'';
  out += escaped;
  out += '\'';
}

void formatUnicode(std::string& out, const Directive& directive, std::int64_t value) {
  // At least four digits: 0x41 gives U+0041, and a precision of 6 gives U+000041. The unsigned
  // cast prints a negative value as its two's complement bits, so -1 becomes "U+" and sixteen F.
  std::string text = fmt::format("U+{:0{}X}", static_cast<std::uint64_t>(value), directive.precision > 4 ? directive.precision : 4);
  if (directive.sharp && isValidCodePoint(value) && detail::isPrintableCodePoint(static_cast<char32_t>(value))) {
    text += " '";
    detail::appendUtf8(text, static_cast<char32_t>(value));
    text += "'";
  }
  pad(out, directive, text, false);
}

// Builds the text back to front: digits, then zeros up to the precision, then the base prefix,
// then the sign. Each step inserts at the front, so their order decides the layout. "%+.4d" of 42
// goes from "42" to "0042" to "+0042".
void formatInteger(std::string& out, Directive directive, std::int64_t value, int base, bool upper) {
  bool negative = value < 0;
  // Negating in unsigned arithmetic gives the lowest int64 its magnitude of 2^63, where a signed
  // negation would overflow.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  int precision = 0;
  if (directive.precision >= 0) {
    precision = directive.precision;
    // Sign and prefix are dropped as well: "%+5.0d" of 0 is five spaces.
    if (precision == 0 && magnitude == 0) {
      pad(out, directive, "", false);
      return;
    }
  } else if (directive.zero && directive.width > 0 && !directive.minus) {
    // "%05d" of -42: one column goes to the sign, leaving 4, so the text becomes "0042" and then
    // "-0042". A base prefix is not deducted: "%#06x" of 255 is "0x0000ff".
    precision = directive.width - ((negative || directive.plus || directive.space) ? 1 : 0);  // zeros fill the width
  }
  const char* digits = base::hexDigits(upper);
  std::string text;
  do {
    text.insert(text.begin(), digits[magnitude % static_cast<unsigned>(base)]);
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude != 0);
  if (static_cast<int>(text.size()) < precision) text.insert(0, static_cast<std::size_t>(precision) - text.size(), '0');
  // Octal adds its "0" only when padding has not already put one in front: "%#.3o" of 8 stays
  // "010".
  if (directive.sharp) {
    if (base == 16) text.insert(0, upper ? "0X" : "0x");
    else if (base == 8 && text[0] != '0') text.insert(0, "0");
    else if (base == 2) text.insert(0, "0b");
  }
  if (negative) text.insert(0, "-");
  else if (directive.plus) text.insert(0, "+");
  else if (directive.space) text.insert(0, " ");
  pad(out, directive, text, false);
}

// ---- floats ------------------------------------------------------------------------------

void formatFloat(std::string& out, const Directive& directive, double value, char verb) {
  std::string text;
  if (std::isnan(value)) {
    text = directive.plus ? "+NaN" : directive.space ? " NaN" : "NaN";
    pad(out, directive, text, false);
    return;
  }
  if (std::isinf(value)) {
    text = value > 0 ? (directive.space && !directive.plus ? " Inf" : "+Inf") : "-Inf";
    pad(out, directive, text, false);
    return;
  }
  bool shortest = directive.precision < 0 && (verb == 'v' || verb == 'g' || verb == 'G');
  if (shortest) {
    appendFloat(text, value);
    if (verb == 'G') {
      for (char& c : text) c = c == 'e' ? 'E' : c;
    }
  } else {
    // With a precision, %v means %g (its precision counts significant digits).
    char conversion = verb == 'F' ? 'f' : verb == 'v' ? 'g' : verb;
    int precision = directive.precision < 0 ? 6 : directive.precision;
    // The first snprintf writes nothing and returns the length. The buffer is then made one byte
    // larger for the terminating NUL, which the last resize cuts off.
    int n = std::snprintf(nullptr, 0, fmt::format("%.*{}", conversion).c_str(), precision, value);
    text.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(text.data(), text.size(), fmt::format("%.*{}", conversion).c_str(), precision, value);
    text.resize(static_cast<std::size_t>(n));
  }
  if (text[0] != '-') text.insert(0, directive.plus ? "+" : directive.space ? " " : "");
  bool hasSign = text[0] == '-' || text[0] == '+' || text[0] == ' ';
  std::size_t length = text.size();
  // Zeros go between sign and digits: "%+08.2f" of 3.14159 starts as "+3.14", lacks three columns
  // and becomes "+0003.14". The pad call below then has nothing left to fill.
  if (directive.zero && !directive.minus && directive.width > 0 && static_cast<std::size_t>(directive.width) > length) {
    std::size_t at = hasSign ? 1 : 0;
    text.insert(at, static_cast<std::size_t>(directive.width) - length, '0');
  }
  pad(out, directive, text, false);
}

// ---- strings -----------------------------------------------------------------------------

std::string_view truncated(std::string_view s, int precision) {
  // Precision counts code points, so the cut does not split a character: 2 of "héllo" keeps "hé",
  // which is three bytes.
  if (precision < 0) return s;
  std::size_t at = 0;
  for (int n = 0; n < precision && at < s.size(); ++n) at += detail::decodeUtf8(s, at).length;
  return s.substr(0, at);
}

void formatHexBytes(std::string& out, const Directive& directive, std::string_view s, bool upper) {
  // Here the precision counts input bytes, not code points as in truncated.
  if (directive.precision >= 0 && static_cast<std::size_t>(directive.precision) < s.size()) s = s.substr(0, directive.precision);
  const char* digits = base::hexDigits(upper);
  std::string text;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (directive.space && i > 0) text += ' ';
    // With both flags each byte gets its own prefix, "0x68 0x69"; with the sharp flag alone one
    // prefix covers them all, "0x6869".
    if (directive.sharp && (directive.space || i == 0)) text += upper ? "0X" : "0x";
    auto c = static_cast<unsigned char>(s[i]);
    text += digits[c >> 4];
    text += digits[c & 0xF];
  }
  pad(out, directive, text);
}

// ---- dispatch ----------------------------------------------------------------------------

void formatValue(std::string& out, const Directive& directive, const Value& value, char32_t verb);

// "%!d(string=x)": a verb that does not apply to the value's kind.
void badVerb(std::string& out, const Directive& directive, const Value& value, char32_t verb) {
  out += "%!";
  detail::appendUtf8(out, verb);
  out += '(';
  if (value.isNil()) {
    out += "<nil>";
  } else {
    out += kindName(value.kind());
    out += '=';
    // Every kind accepts 'v', so this call cannot come back to badVerb. The directive still
    // applies: "%5d" of the string "x" pads inside the parentheses.
    formatValue(out, directive, value, 'v');
  }
  out += ')';
}

void formatInt(std::string& out, const Directive& directive, const Value& value, char32_t verb) {
  std::int64_t i = value.as_int();
  switch (verb) {
    case 'v': case 'd': formatInteger(out, directive, i, 10, false); return;
    case 'b': formatInteger(out, directive, i, 2, false); return;
    case 'o': formatInteger(out, directive, i, 8, false); return;
    case 'x': formatInteger(out, directive, i, 16, false); return;
    case 'X': formatInteger(out, directive, i, 16, true); return;
    case 'c': {
      std::string text;
      detail::appendUtf8(text, isValidCodePoint(i) ? static_cast<char32_t>(i) : 0xFFFD);
      pad(out, directive, text);
      return;
    }
    case 'q': {
      std::string text;
      appendQuotedRune(text, i);
      pad(out, directive, text);
      return;
    }
    case 'U': formatUnicode(out, directive, i); return;
    default: badVerb(out, directive, value, verb);
  }
}

void formatString(std::string& out, const Directive& directive, const Value& value, char32_t verb) {
  const std::string& s = value.as_string();
  switch (verb) {
    case 'v': case 's': pad(out, directive, truncated(s, directive.precision)); return;
    case 'x': formatHexBytes(out, directive, s, false); return;
    case 'X': formatHexBytes(out, directive, s, true); return;
    case 'q': {
      std::string text;
      base::appendQuoted(text, truncated(s, directive.precision));
      pad(out, directive, text);
      return;
    }
    default: badVerb(out, directive, value, verb);
  }
}

// Brackets and separators are written directly, while verb, width and flags go to each element:
// "%3d" of 1 and 2 gives "[  1   2]". An element the verb does not fit gets its own error text and
// the rest continue.
void formatList(std::string& out, const Directive& directive, const Value& value, char32_t verb) {
  out += '[';
  bool first = true;
  for (const Value& element : value.as_list()) {
    if (!first) out += ' ';
    first = false;
    formatValue(out, directive, element, verb);
  }
  out += ']';
}

// Keys go through the same verb as the elements, so "%d" on a map from "a" to 1 yields
// "map[%!d(string=a):1]".
void formatMap(std::string& out, const Directive& directive, const Value& value, char32_t verb) {
  out += "map[";
  bool first = true;
  for (const auto& [key, element] : value.as_map()) {
    if (!first) out += ' ';
    first = false;
    formatValue(out, directive, Value(key), verb);
    out += ':';
    formatValue(out, directive, element, verb);
  }
  out += ']';
}

// Also guards the narrowing of the verb to char in formatValue: just these ASCII letters get
// through, and formatFloat builds its snprintf format from them.
bool isFloatVerb(char32_t verb) {
  switch (verb) {
    case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': return true;
    default: return false;
  }
}

void formatValue(std::string& out, const Directive& directive, const Value& value, char32_t verb) {
  switch (value.kind()) {
    case Kind::Nil:
      if (verb == 'v') pad(out, directive, "<nil>");
      else badVerb(out, directive, value, verb);
      return;
    case Kind::Bool:
      if (verb == 'v' || verb == 't') pad(out, directive, value.as_bool() ? "true" : "false");
      else badVerb(out, directive, value, verb);
      return;
    case Kind::Int: formatInt(out, directive, value, verb); return;
    case Kind::Float:
      if (isFloatVerb(verb)) formatFloat(out, directive, value.as_float(), static_cast<char>(verb));
      else badVerb(out, directive, value, verb);
      return;
    case Kind::String: formatString(out, directive, value, verb); return;
    case Kind::List: formatList(out, directive, value, verb); return;
    case Kind::Map: formatMap(out, directive, value, verb); return;
  }
}

// ---- directives --------------------------------------------------------------------------

// digits = { "0"-"9" } ; false when the number is beyond MaxWidth.
bool parseNumber(std::string_view format, std::size_t& i, int& number) {
  long long n = 0;
  bool tooLarge = false;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    n = n * 10 + (format[i++] - '0');
    // Clamping keeps the multiplication in range while the remaining digits are still consumed;
    // left in place, the next digit would be read as the verb.
    if (n > MaxWidth) tooLarge = true, n = MaxWidth;
  }
  number = static_cast<int>(n);
  return !tooLarge;
}

// directive = "%" { flag } [ width ] [ "." precision ] verb ; `i` is after the "%".
void formatDirective(std::string& out, std::string_view format, std::size_t& i, std::span<const Value> args,
                     std::size_t& next) {
  Directive directive;
  for (; i < format.size(); ++i) {
    char c = format[i];
    if (c == '-') directive.minus = true;
    else if (c == '+') directive.plus = true;
    else if (c == '#') directive.sharp = true;
    else if (c == ' ') directive.space = true;
    else if (c == '0') directive.zero = true;
    else break;
  }
  // Left alignment outranks zeros in whichever order the flags came, as zeros on the right would
  // change the number.
  if (directive.minus) directive.zero = false;
  // An argument index such as "[1]" is noted and skipped, and the directive goes on with the next
  // argument in turn. Without a closing bracket the rest of the format is swallowed and NOVERB
  // follows.
  if (i < format.size() && format[i] == '[') {
    std::size_t close = format.find(']', i);
    i = close == std::string_view::npos ? format.size() : close + 1;
    out += "%!(BADINDEX)";
  }
  // A '*' does not take its width from the arguments, so none is used up.
  if (i < format.size() && format[i] == '*') {
    ++i;
    out += "%!(BADWIDTH)";
  } else if (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    if (!parseNumber(format, i, directive.width)) out += "%!(BADWIDTH)", directive.width = -1;
  }
  if (i < format.size() && format[i] == '.') {
    ++i;
    directive.precision = 0;
    if (i < format.size() && format[i] == '*') {
      ++i;
      out += "%!(BADPREC)";
    } else if (!parseNumber(format, i, directive.precision)) {
      out += "%!(BADPREC)";
      directive.precision = -1;
    }
  }
  if (i >= format.size()) {
    out += "%!(NOVERB)";
    return;
  }
  detail::CodePoint verb = detail::decodeUtf8(format, i);
  i += verb.length;
  // Tested before the argument check, so "%%" uses up no argument.
  if (verb.value == '%') {
    out += '%';
    return;
  }
  if (next >= args.size()) {
    out += "%!";
    detail::appendUtf8(out, verb.value);
    out += "(MISSING)";
    return;
  }
  // The argument counts as used even when the verb does not fit it.
  formatValue(out, directive, args[next++], verb.value);
}

void appendExtra(std::string& out, std::span<const Value> extra) {
  out += "%!(EXTRA ";
  for (std::size_t i = 0; i < extra.size(); ++i) {
    if (i > 0) out += ", ";
    if (extra[i].isNil()) {
      out += "<nil>";
      continue;
    }
    out += kindName(extra[i].kind());
    out += '=';
    formatValue(out, Directive{}, extra[i], 'v');
  }
  out += ')';
}

}  // namespace

// Alternates between copying literal text and calling formatDirective, which moves `i` past the
// directive and `next` past the argument it used. A lone "%" at the end gets there with `i` at the
// end of the format and yields NOVERB. Arguments left over are listed once, after the text.
void appendFormatted(std::string& out, std::string_view format, std::span<const Value> args) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size();) {
    std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) percent = format.size();
    out.append(format, i, percent - i);
    i = percent;
    if (i >= format.size()) break;
    ++i;
    formatDirective(out, format, i, args, next);
  }
  if (next < args.size()) appendExtra(out, args.subspan(next));
}

}  // namespace gatehouse::tmpl
