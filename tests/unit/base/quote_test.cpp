// Escaping of decoded request paths for the log: every rule, valid and broken UTF-8.
#include "base/quote.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace gatehouse::base {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  appendEscaped(out, text);
  return out;
}

TEST(Quote, EscapesByTheRules) {
  struct Row {
    std::string_view input;
    std::string_view want;
  };
  using namespace std::string_view_literals;
  const Row rows[] = {
      {"", ""},
      {"/health", "/health"},
      {"/a b", "/a b"},                                  // the ASCII space prints
      {"/a\"b", "/a\\\"b"},
      {"/a\\b", "/a\\\\b"},
      {"\a\b\f\n\r\t\v", "\\a\\b\\f\\n\\r\\t\\v"},
      {"\x00"sv, "\\x00"},
      {"\x01\x1b\x1f", "\\x01\\x1b\\x1f"},
      {"\x7f", "\\x7f"},
      {"~!#$%&'()*+,-./:;<=>?@[]^_`{|}", "~!#$%&'()*+,-./:;<=>?@[]^_`{|}"},
      {"\xff", "\\xff"},                                 // never a UTF-8 byte
      {"/caf\xc3\xa9", "/caf\xc3\xa9"},                  // é, whether it came raw or percent-encoded
      {"e\xcc\x81", "e\xcc\x81"},                        // combining acute: a mark prints
      {"\xc2\xb5\xce\xbc", "\xc2\xb5\xce\xbc"},          // micro sign and mu are both letters
      {"\xe2\x82\xac", "\xe2\x82\xac"},                  // euro sign, a symbol
      {"\xc2\xa0", "\\u00a0"},                           // no-break space is not the ASCII space
      {"\xe3\x80\x80", "\\u3000"},                       // ideographic space
      {"\xe2\x80\xa8", "\\u2028"},                       // line separator
      {"\xe2\x80\x8b", "\\u200b"},                       // zero-width space (format)
      {"\xef\xbb\xbf", "\\ufeff"},                       // byte order mark (format)
      {"\xcd\xb8", "\\u0378"},                           // unassigned
      {"\xee\x80\x80", "\\ue000"},                       // private use
      {"\xef\xbf\xbf", "\\uffff"},                       // noncharacter
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},          // astral emoji prints
      {"\xf0\x90\x8c\xb0", "\xf0\x90\x8c\xb0"},          // astral letter (Gothic ahsa)
      {"\xf3\xa0\x80\x81", "\\U000e0001"},               // astral format character
      {"\xf3\xb0\x80\x80", "\\U000f0000"},               // astral private use
      {"\xf4\x8f\xbf\xbf", "\\U0010ffff"},               // the last code point
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},               // encoded surrogate U+D800
      {"\xed\xbf\xbf", "\\xed\\xbf\\xbf"},               // encoded surrogate U+DFFF
      {"\xed\x9f\xbf", "\\ud7ff"},                       // last code point before the surrogates
      {"\xc0\xaf", "\\xc0\\xaf"},                        // overlong "/"
      {"\xc1\xbf", "\\xc1\\xbf"},                        // overlong, two bytes
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},               // overlong "/", three bytes
      {"\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},      // overlong "/", four bytes
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},      // above U+10FFFF
      {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},      // lead byte beyond the range
      {"\x80", "\\x80"},                                 // lone continuation byte
      {"\xe2\x82", "\\xe2\\x82"},                        // sequence cut by the end
      {"\xe2\x82/x", "\\xe2\\x82/x"},                    // sequence cut by ASCII, which still prints
      {"\xc3\xc3\xa9", "\\xc3\xc3\xa9"},                 // bad lead, then a good sequence
      {"\"\\\n", "\\\"\\\\\\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(escaped(row.input), row.want) << "input bytes: " << testing::PrintToString(std::string(row.input));
  }
}

TEST(Quote, C1ControlsAreEscapedAsCodePoints) {
  for (unsigned codePoint = 0x80; codePoint <= 0x9F; ++codePoint) {
    const std::string utf8{static_cast<char>(0xC2), static_cast<char>(codePoint)};
    EXPECT_EQ(escaped(utf8), fmt::format("\\u{:04x}", codePoint));
  }
}

TEST(Quote, EveryAsciiByteEscapesAsExpected) {
  constexpr std::string_view Controls = "\a\b\t\n\v\f\r";
  constexpr std::string_view Letters = "abtnvfr";
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    const char c = static_cast<char>(byte);
    std::string want;
    if (c == '"' || c == '\\') want = {'\\', c};
    else if (byte >= 0x20 && byte < 0x7F) want = {c};
    else if (Controls.find(c) != std::string_view::npos) want = {'\\', Letters[Controls.find(c)]};
    else want = fmt::format("\\x{:02x}", byte);
    EXPECT_EQ(escaped(std::string(1, c)), want) << "byte " << byte;
  }
}

TEST(Quote, QuotedWrapsAndAppends) {
  std::string out = "path=";
  appendQuoted(out, "/a\"b");
  EXPECT_EQ(out, "path=\"/a\\\"b\"");
}

}  // namespace
}  // namespace gatehouse::base
