// The lexer: template text to tokens (text, delimiters and the tokens inside actions).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/value.hpp"

namespace gatehouse::tmpl {

enum class TokenKind : std::uint8_t {
  Error,       // a lexical error (its message is Tokens::errorMessage); always the last token
  Eof,
  Text,        // text outside actions, trimmed by neighbouring trim markers
  LeftDelim,   // "{{"
  RightDelim,  // "}}"
  Space,
  Dot,
  Field,       // ".name"
  Variable,    // "$" or "$name"
  Identifier,
  Bool,
  Number,
  Char,        // 'x' as written
  String,      // "..." as written
  RawString,   // `...` as written
  Pipe,        // "|"
  LeftParen,
  RightParen,
  Comma,
  Declare,     // ":="
  Assign,      // "="
  // keywords
  Block, Break, Continue, Define, Else, End, If, Nil, Range, Template, With,
};

struct Token {
  TokenKind kind;
  std::string_view text;  // a slice of the input
  std::uint32_t offset;   // byte offset of the token's first byte
  std::uint32_t line;     // line on which the token starts, from 1
};

[[nodiscard]] constexpr bool isKeyword(TokenKind kind) { return kind >= TokenKind::Block; }

// Splits `input` into tokens, ending with Eof or with an Error token at the first lexical error.
// Comments produce no token. The tokens' texts point into `input`, which must outlive them.
struct Tokens {
  std::vector<Token> tokens;
  std::string errorMessage;  // the message of the final Error token, if there is one
};
[[nodiscard]] Tokens lex(std::string_view input);

// Identifier characters: '_', Unicode letters (Lu Ll Lt Lm Lo) and decimal digits (Nd).
[[nodiscard]] bool isIdentifierChar(char32_t c);

// ---- literals, as the lexer delimited them ---------------------------------------------------

// A number token: an int (decimal, 0x, 0o, 0b or leading-0 octal, '_' between digits) or a float.
// Errors: "illegal number syntax: %q", "integer overflow: %q", "complex numbers are not supported: %q".
[[nodiscard]] std::expected<Value, std::string> parseNumber(std::string_view text);

// A character token ('a', '\n', '\u00e9'): the code point as an int, or "malformed character
// constant: %s".
[[nodiscard]] std::expected<Value, std::string> parseChar(std::string_view text);

// A string token with its quotes: "..." with escapes, or `...` raw with CR bytes removed. Error:
// "malformed string literal: %s".
[[nodiscard]] std::expected<std::string, std::string> unquoteString(std::string_view text, bool raw);

}  // namespace gatehouse::tmpl
