// The lexer: splits template text into text, delimiters and the tokens of actions.
#include "tmpl/lex.hpp"

#include <utf8proc.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "tmpl/detail/utf8.hpp"

namespace gatehouse::tmpl {
namespace {

// Turns template text into a flat token list. The lexer alternates between plain text and actions,
// moving one shared cursor forward until the input ends or the first error occurs; an Eof or Error
// token closes the list accordingly. Tokens are built from a slice of the input with its offset
// and line. Literal tokens keep their quotes, signs and prefixes; the decoders in the second half
// turn such text into values, need no lexer state and report failures as message strings.
constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";

constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "- " right after "{{" trims the text before the action.
bool hasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && isSpace(s[1]); }
// " -" right before "}}" trims the text after the action.
bool hasRightTrimMarker(std::string_view s) { return s.size() >= 2 && isSpace(s[0]) && s[1] == '-'; }

std::size_t leadingSpace(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && isSpace(s[n])) ++n;
  return n;
}
std::size_t trailingSpace(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && isSpace(s[s.size() - 1 - n])) ++n;
  return n;
}

std::uint32_t countLines(std::string_view s) {
  std::uint32_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

struct Keyword {
  std::string_view word;
  TokenKind kind;
};
// "true" and "false" are absent because lexIdentifier maps both to Bool after searching this
// table.
constexpr std::array<Keyword, 11> kKeywords{{
    {"block", TokenKind::Block}, {"break", TokenKind::Break}, {"continue", TokenKind::Continue},
    {"define", TokenKind::Define}, {"else", TokenKind::Else}, {"end", TokenKind::End},
    {"if", TokenKind::If}, {"nil", TokenKind::Nil}, {"range", TokenKind::Range},
    {"template", TokenKind::Template}, {"with", TokenKind::With},
}};

// "%#U": U+0040 '@' (the character itself only when it prints).
std::string describeChar(char32_t c, bool valid) {
  std::string out = fmt::format("U+{:04X}", static_cast<std::uint32_t>(valid ? c : 0xFFFD));
  if (!valid) return out + " '\xEF\xBF\xBD'";
  if (detail::isPrintableCodePoint(c)) {
    out += " '";
    detail::appendUtf8(out, c);
    out += "'";
  }
  return out;
}

// Holds the cursor, the line counter and the tokens gathered so far. emit does not move the
// cursor, so each scanning method must itself advance past what it emitted. When a scanning method
// returns false, the closing Error or Eof token is already stored and run stops. run moves the
// result out, so an object serves for one run.
class Lexer {
 public:
  explicit Lexer(std::string_view input) : in_(input) {}

  Tokens run() {
    while (lexText()) {
      if (!lexAction()) break;
    }
    return std::move(out_);
  }

 private:
  // ---- text ------------------------------------------------------------------------------

  // Emits the text up to the next action (trimmed as markers say); false at the end of input.
  bool lexText() {
    std::size_t delim = in_.find(kLeftDelim, pos_);
    std::size_t end = delim == std::string_view::npos ? in_.size() : delim;
    std::string_view text = in_.substr(pos_, end - pos_);
    // The marker belongs to the following action, yet has to be seen here, before the text is
    // emitted. In "a {{- x}}" the text token is "a". The space after the minus is required:
    // "{{-3}}" holds the number -3.
    if (delim != std::string_view::npos && hasLeftTrimMarker(in_.substr(delim + kLeftDelim.size()))) {
      text.remove_suffix(trailingSpace(text));
    }
    if (!text.empty()) emit(TokenKind::Text, pos_, text.size());
    advanceTo(end);
    if (delim == std::string_view::npos) {
      emit(TokenKind::Eof, pos_, 0);
      return false;
    }
    return true;
  }

  // Skips the white space after a right trim marker.
  void trimAfterAction() { advanceTo(pos_ + leadingSpace(in_.substr(pos_))); }

  // ---- actions ---------------------------------------------------------------------------

  // At "{{": a comment or an action up to its "}}". False after an error.
  bool lexAction() {
    std::size_t start = pos_;
    std::size_t after = pos_ + kLeftDelim.size();
    std::size_t marker = hasLeftTrimMarker(in_.substr(after)) ? 2 : 0;
    if (in_.substr(after + marker).starts_with(kLeftComment)) return lexComment(after + marker);
    emit(TokenKind::LeftDelim, start, kLeftDelim.size());
    advanceTo(after + marker);
    parenDepth_ = 0;
    for (;;) {
      // Checked before each token, so that the minus of " -}}" is not taken for the start of a
      // number.
      auto [atDelim, trim] = atRightDelim();
      if (atDelim) {
        if (parenDepth_ != 0) return fail(pos_, "unclosed left paren");
        if (trim) advanceTo(pos_ + 2);
        emit(TokenKind::RightDelim, pos_, kRightDelim.size());
        advanceTo(pos_ + kRightDelim.size());
        if (trim) trimAfterAction();
        return true;
      }
      if (!lexInsideAction()) return false;
    }
  }

  bool lexComment(std::size_t at) {
    std::size_t start = pos_;
    std::uint32_t startLine = lineOf(start);
    std::size_t close = in_.find(kRightComment, at + kLeftComment.size());
    if (close == std::string_view::npos) return fail(start, "unclosed comment");
    advanceTo(close + kRightComment.size());
    auto [atDelim, trim] = atRightDelim();
    if (!atDelim) return failOnLine(startLine, start, "comment ends before closing delimiter");
    if (trim) advanceTo(pos_ + 2);
    advanceTo(pos_ + kRightDelim.size());
    if (trim) trimAfterAction();
    return true;
  }

  struct DelimAt {
    bool delim;
    bool trim;
  };
  // Looks at a single white space byte in front of the minus; lexSpace stops one byte early so
  // that longer runs work as well. `trim` is true only along with `delim`.
  DelimAt atRightDelim() const {
    std::string_view rest = in_.substr(pos_);
    if (hasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) return {true, true};
    return {rest.starts_with(kRightDelim), false};
  }

  // One token inside an action. False after an error.
  bool lexInsideAction() {
    // At the end of input the action is reported on the last line.
    if (pos_ >= in_.size()) return fail(pos_, "unclosed action");
    char c = in_[pos_];
    if (isSpace(c)) return lexSpace();
    switch (c) {
      case '=': return single(TokenKind::Assign);
      case ':':
        if (pos_ + 1 >= in_.size() || in_[pos_ + 1] != '=') return fail(pos_, "expected :=");
        emit(TokenKind::Declare, pos_, 2);
        advanceTo(pos_ + 2);
        return true;
      case '|': return single(TokenKind::Pipe);
      case ',': return single(TokenKind::Comma);
      case '"': return lexQuoted('"', TokenKind::String, "unterminated quoted string");
      case '\'': return lexQuoted('\'', TokenKind::Char, "unterminated character constant");
      case '`': return lexRawString();
      case '$': return lexFieldOrVariable(TokenKind::Variable);
      case '(':
        ++parenDepth_;
        return single(TokenKind::LeftParen);
      case ')':
        if (--parenDepth_ < 0) return fail(pos_, "unexpected right paren");
        return single(TokenKind::RightParen);
      case '.':
        // A digit after the dot makes it a number such as ".5"; otherwise the dot begins a field
        // or stands alone as Dot.
        if (pos_ + 1 >= in_.size() || in_[pos_ + 1] < '0' || in_[pos_ + 1] > '9') {
          return lexFieldOrVariable(TokenKind::Field);
        }
        return lexNumber();
      default: break;
    }
    // A sign starts a number even with no digits after it; a lone "-" becomes a Number token that
    // parseNumber rejects.
    if (c == '+' || c == '-' || (c >= '0' && c <= '9')) return lexNumber();
    detail::CodePoint ch = detail::decodeUtf8(in_, pos_);
    if (ch.valid && isIdentifierChar(ch.value)) return lexIdentifier();
    return fail(pos_, "unrecognized character in action: " + describeChar(ch.value, ch.valid));
  }

  bool single(TokenKind kind) {
    emit(kind, pos_, 1);
    advanceTo(pos_ + 1);
    return true;
  }

  // A run of white space; the space of a " -}}" is left to the delimiter.
  bool lexSpace() {
    std::size_t start = pos_;
    std::size_t end = pos_ + leadingSpace(in_.substr(pos_));
    // Starts at the last space of the run, which exists because the caller saw one. With two
    // spaces before "-}}", the first becomes a Space token and the second stays for atRightDelim.
    std::string_view rest = in_.substr(end - 1);
    if (hasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) {
      --end;
      if (end == start) return true;  // only the marker's own space: the delimiter comes next
    }
    emit(TokenKind::Space, start, end - start);
    advanceTo(end);
    return true;
  }

  // The byte after an identifier, field or variable must end it.
  bool atTerminator() const {
    if (pos_ >= in_.size()) return true;
    char c = in_[pos_];
    if (isSpace(c)) return true;
    // '=' is not in the set, so "$x:=1" lexes while "$x=1" ends in a bad character error.
    switch (c) {
      case '.': case ',': case '|': case ':': case ')': case '(': return true;
      default: return in_.substr(pos_).starts_with(kRightDelim);
    }
  }

  // Advances over identifier characters; returns the first character that is not one.
  detail::CodePoint skipIdentifierChars() {
    for (;;) {
      if (pos_ >= in_.size()) return {0, 0, true};
      detail::CodePoint ch = detail::decodeUtf8(in_, pos_);
      if (!ch.valid || !isIdentifierChar(ch.value)) return ch;
      pos_ += ch.length;
    }
  }

  bool badCharacter(std::size_t start, detail::CodePoint ch) {
    return fail(start, "bad character " + describeChar(ch.value, ch.valid));
  }

  bool lexFieldOrVariable(TokenKind kind) {
    std::size_t start = pos_;
    ++pos_;  // '.' or '$'
    // A bare "." becomes Dot and a bare "$" a one-byte Variable.
    if (atTerminator()) {
      emit(kind == TokenKind::Variable ? TokenKind::Variable : TokenKind::Dot, start, 1);
      return true;
    }
    detail::CodePoint stop = skipIdentifierChars();
    // The dot is a terminator, so ".a.b" gives the Field tokens ".a" and ".b", each with its dot.
    // The error is placed at the token's start but names the character that stopped the scan.
    if (!atTerminator()) return badCharacter(start, stop);
    emit(kind, start, pos_ - start);
    return true;
  }

  bool lexIdentifier() {
    std::size_t start = pos_;
    detail::CodePoint stop = skipIdentifierChars();
    if (!atTerminator()) return badCharacter(start, stop);
    std::string_view word = in_.substr(start, pos_ - start);
    TokenKind kind = TokenKind::Identifier;
    for (const Keyword& k : kKeywords) {
      if (k.word == word) kind = k.kind;
    }
    if (word == "true" || word == "false") kind = TokenKind::Bool;
    emit(kind, start, word.size());
    return true;
  }

  bool lexQuoted(char quote, TokenKind kind, const char* unterminated) {
    std::size_t start = pos_;
    std::size_t i = pos_ + 1;
    for (;;) {
      if (i >= in_.size() || in_[i] == '\n') return fail(start, unterminated);
      // The byte after a backslash is stepped over, so an escaped quote does not close the
      // literal. Whether the escape is valid is left to parseChar and unquoteString. A newline
      // makes the literal unterminated, even after a backslash.
      if (in_[i] == '\\') {
        if (i + 1 >= in_.size() || in_[i + 1] == '\n') return fail(start, unterminated);
        i += 2;
        continue;
      }
      if (in_[i] == quote) break;
      ++i;
    }
    emit(kind, start, i + 1 - start);
    pos_ = i + 1;
    return true;
  }

  bool lexRawString() {
    std::size_t start = pos_;
    std::size_t close = in_.find('`', pos_ + 1);
    if (close == std::string_view::npos) return fail(start, "unterminated raw quoted string");
    emit(TokenKind::RawString, start, close + 1 - start);
    advanceTo(close + 1);
    return true;
  }

  // Sign, base prefix, digits with '_', fraction, exponent, 'i'; checked further by the parser.
  bool lexNumber() {
    std::size_t start = pos_;
    auto accept = [&](std::string_view set) {
      if (pos_ < in_.size() && set.find(in_[pos_]) != std::string_view::npos) {
        ++pos_;
        return true;
      }
      return false;
    };
    auto acceptRun = [&](std::string_view set) {
      while (accept(set)) {
      }
    };
    constexpr std::string_view decimal = "0123456789_";
    constexpr std::string_view hex = "0123456789abcdefABCDEF_";
    std::string_view digits = decimal;
    accept("+-");
    if (accept("0")) {
      if (accept("xX")) digits = hex;
      else if (accept("oO")) digits = "01234567_";
      else if (accept("bB")) digits = "01_";
    }
    acceptRun(digits);
    if (accept(".")) acceptRun(digits);
    // In hex, 'e' is a digit, so the exponent letter there is 'p': "1e-3" and "0x1p-4" each scan
    // as one token. Numbers with an octal or binary prefix take no exponent.
    if (digits == decimal && accept("eE")) {
      accept("+-");
      acceptRun(decimal);
    }
    if (digits == hex && accept("pP")) {
      accept("+-");
      acceptRun(decimal);
    }
    accept("i");
    if (pos_ < in_.size()) {
      detail::CodePoint next = detail::decodeUtf8(in_, pos_);
      // "12abc" is rejected here, and the message quotes up to the first offending character:
      // "12a".
      if (next.valid && isIdentifierChar(next.value)) {
        pos_ += next.length;
        std::string text = "bad number syntax: ";
        base::appendQuoted(text, in_.substr(start, pos_ - start));
        return fail(start, std::move(text));
      }
    }
    emit(TokenKind::Number, start, pos_ - start);
    return true;
  }

  // ---- bookkeeping -----------------------------------------------------------------------

  void emit(TokenKind kind, std::size_t offset, std::size_t length) {
    std::uint32_t line = lineOf(offset);
    out_.tokens.push_back(Token{kind, in_.substr(offset, length), static_cast<std::uint32_t>(offset), line});
  }

  void advanceTo(std::size_t to) { pos_ = to; }

  // The line of `offset`; offsets are asked for in increasing order, so counting resumes.
  std::uint32_t lineOf(std::size_t offset) {
    // An offset at or before lineAt_ returns line_ unchanged; nothing is counted backwards. Each
    // stretch of input is counted once, so line numbers cost linear time overall.
    if (offset > lineAt_) {
      line_ += countLines(in_.substr(lineAt_, offset - lineAt_));
      lineAt_ = offset;
    }
    return line_;
  }

  // Ends lexing with an error reported on the line where the token being scanned began.
  bool fail(std::size_t at, std::string message) { return failOnLine(lineOf(at), at, std::move(message)); }

  // The Error token has empty text; the message is stored beside the tokens. Callers return this
  // false upwards, which ends the loop in run.
  bool failOnLine(std::uint32_t line, std::size_t at, std::string message) {
    out_.tokens.push_back(Token{TokenKind::Error, {}, static_cast<std::uint32_t>(at), line});
    out_.errorMessage = std::move(message);
    return false;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t lineAt_ = 0;  // line_ is the line of this offset
  std::uint32_t line_ = 1;
  // Open parens of the current action. lexAction resets it, and a value other than 0 at "}}" is an
  // error.
  int parenDepth_ = 0;
  Tokens out_;
};

}  // namespace

bool isIdentifierChar(char32_t c) {
  if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c < 0x80) return false;
  // Letters and decimal digits of any script pass. Combining marks do not, so an accented letter
  // has to be a single code point.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

Tokens lex(std::string_view input) { return Lexer(input).run(); }

// ---- literals ---------------------------------------------------------------------------------

namespace {

std::string quotedText(std::string_view text) {
  std::string out;
  base::appendQuoted(out, text);
  return out;
}

// The 99 exceeds every base in use, so one comparison with the base rejects non-digits as well.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// '_' may stand only between two digits, or between a base prefix and a digit.
bool underscoresValid(std::string_view body, std::size_t prefixLength, int base) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '_') continue;
    // `body` still includes the prefix, so prefixLength is the index right after it: "0x_1F"
    // passes, while "1__2" and "1_" fail.
    bool afterDigit = (i > 0 && digitValue(body[i - 1]) < base) || (prefixLength > 0 && i == prefixLength);
    bool beforeDigit = i + 1 < body.size() && digitValue(body[i + 1]) < base;
    if (!afterDigit || !beforeDigit) return false;
  }
  return true;
}

std::string withoutUnderscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

std::expected<Value, std::string> parseFloat(std::string_view text, std::string_view body, bool hex) {
  if (!underscoresValid(body, hex ? 2 : 0, hex ? 16 : 10)) return std::unexpected("illegal number syntax: " + quotedText(text));
  std::string plain = withoutUnderscores(text);
  char* end = nullptr;
  double d = std::strtod(plain.c_str(), &end);
  // strtod must use up the whole text: in "1e" it stops before the 'e', so the literal is
  // rejected. "1e999" overflows to infinity and is rejected as well.
  if (end != plain.c_str() + plain.size() || std::isinf(d)) {
    return std::unexpected("illegal number syntax: " + quotedText(text));
  }
  return Value(d);
}

std::expected<Value, std::string> parseInteger(std::string_view text, std::string_view body, bool negative) {
  int base = 10;
  std::size_t prefix = 0;
  if (body.size() >= 2 && body[0] == '0') {
    // Setting bit 0x20 folds 'X' to 'x' and leaves digits as they are.
    char p = static_cast<char>(body[1] | 0x20);
    if (p == 'x') base = 16, prefix = 2;
    else if (p == 'o') base = 8, prefix = 2;
    else if (p == 'b') base = 2, prefix = 2;
    else base = 8, prefix = 1;  // a leading 0 means octal
  }
  std::string_view digits = body.substr(prefix);
  auto illegal = [&] { return std::unexpected("illegal number syntax: " + quotedText(text)); };
  // The leading 0 of an octal such as "0_17" is itself a digit, so it is not passed as a prefix.
  if (!underscoresValid(body, prefix == 2 ? 2 : 0, base)) return illegal();
  std::string plain = withoutUnderscores(digits);
  if (plain.empty()) return illegal();
  unsigned __int128 magnitude = 0;
  bool overflow = false;
  for (char c : plain) {
    int d = digitValue(c);
    if (d >= base) return illegal();
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // Zeroing keeps the 128-bit value bounded while the loop still checks the remaining digits, so
    // a later bad digit is reported as illegal syntax, not as overflow.
    if (magnitude > (static_cast<unsigned __int128>(1) << 64)) overflow = true, magnitude = 0;
  }
  constexpr auto maxMagnitude = static_cast<unsigned __int128>(INT64_MAX);
  // Negative numbers reach one further: -9223372036854775808 is accepted, 9223372036854775808 is
  // not.
  if (overflow || magnitude > maxMagnitude + (negative ? 1 : 0)) {
    return std::unexpected("integer overflow: " + quotedText(text));
  }
  if (negative) return Value(static_cast<std::int64_t>(-static_cast<__int128>(magnitude)));
  return Value(static_cast<std::int64_t>(magnitude));
}

// One escape after a backslash at s[i]: the value, whether it is a single byte, and its length.
struct Escape {
  char32_t value;
  bool isByte;
  std::size_t length;
};

// `i` stands on the backslash and the returned length includes it. An empty result covers unknown,
// truncated and out-of-range escapes; the callers turn it into their own message.
std::optional<Escape> decodeEscape(std::string_view s, std::size_t i, char quote) {
  if (i + 1 >= s.size()) return std::nullopt;
  char c = s[i + 1];
  switch (c) {
    case 'a': return Escape{'\a', true, 2};
    case 'b': return Escape{'\b', true, 2};
    case 'f': return Escape{'\f', true, 2};
    case 'n': return Escape{'\n', true, 2};
    case 'r': return Escape{'\r', true, 2};
    case 't': return Escape{'\t', true, 2};
    case 'v': return Escape{'\v', true, 2};
    case '\\': return Escape{'\\', true, 2};
    default: break;
  }
  // Only the surrounding quote may be escaped: \' is malformed inside a double-quoted string.
  if (c == quote) return Escape{static_cast<char32_t>(quote), true, 2};
  auto hexRun = [&](std::size_t n) -> std::optional<char32_t> {
    if (i + 2 + n > s.size()) return std::nullopt;
    char32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      int d = digitValue(s[i + 2 + k]);
      if (d >= 16) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  };
  if (c == 'x') {
    auto v = hexRun(2);
    if (!v) return std::nullopt;
    return Escape{*v, true, 4};
  }
  if (c == 'u' || c == 'U') {
    std::size_t n = c == 'u' ? 4 : 8;
    auto v = hexRun(n);
    if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
    return Escape{*v, false, 2 + n};
  }
  // Takes exactly three octal digits: "\101" is 1*64 + 0*8 + 1 = 65. "\377" is the largest that
  // fits a byte; "\400" is refused below.
  if (c >= '0' && c <= '7') {
    if (i + 4 > s.size()) return std::nullopt;
    char32_t v = 0;
    for (std::size_t k = 1; k <= 3; ++k) {
      char o = s[i + k];
      if (o < '0' || o > '7') return std::nullopt;
      v = v * 8 + static_cast<char32_t>(o - '0');
    }
    if (v > 0377) return std::nullopt;
    return Escape{v, true, 4};
  }
  return std::nullopt;
}

}  // namespace

std::expected<Value, std::string> parseNumber(std::string_view text) {
  if (text.ends_with('i')) return std::unexpected("complex numbers are not supported: " + quotedText(text));
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Decided before looking for an exponent, as 'e' is a hex digit: "0x1e" is the integer 30, "1e3"
  // a float. A hex number with a dot but no 'p' goes to parseInteger and fails on the dot.
  bool hex = body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  bool isFloat = hex ? body.find_first_of("pP") != std::string_view::npos
                     : body.find_first_of(".eE") != std::string_view::npos;
  if (isFloat) return parseFloat(text, body, hex);
  return parseInteger(text, body, negative);
}

std::expected<Value, std::string> parseChar(std::string_view text) {
  auto malformed = [&] { return std::unexpected("malformed character constant: " + std::string(text)); };
  if (text.size() < 3) return malformed();
  std::string_view inner = text.substr(1, text.size() - 2);
  char32_t value = 0;
  std::size_t length = 0;
  if (inner[0] == '\\') {
    auto escape = decodeEscape(inner, 0, '\'');
    if (!escape) return malformed();
    value = escape->value;
    length = escape->length;
  } else {
    detail::CodePoint ch = detail::decodeUtf8(inner, 0);
    value = ch.value;
    length = ch.length;
  }
  // One character or escape must fill the literal, so 'ab' fails. The result is an integer: 'a'
  // gives 97 and '\x41' gives 65.
  if (length != inner.size()) return malformed();
  return Value(static_cast<std::int64_t>(value));
}

// Expects the token text with both quotes, so at least two bytes, as lexQuoted and lexRawString
// emit it.
std::expected<std::string, std::string> unquoteString(std::string_view text, bool raw) {
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(inner.size());
  if (raw) {
    for (char c : inner) {
      // A CRLF line break inside a raw string becomes a bare newline.
      if (c != '\r') out += c;
    }
    return out;
  }
  for (std::size_t i = 0; i < inner.size();) {
    if (inner[i] != '\\') {
      out += inner[i++];
      continue;
    }
    auto escape = decodeEscape(inner, i, '"');
    if (!escape) return std::unexpected("malformed string literal: " + std::string(text));
    // Byte escapes may combine: "\xC3\xA9" yields the two bytes of "é". Sending them through
    // appendUtf8 would encode each one as a code point of its own.
    if (escape->isByte) out += static_cast<char>(escape->value);
    else detail::appendUtf8(out, escape->value);
    i += escape->length;
  }
  return out;
}

}  // namespace gatehouse::tmpl
