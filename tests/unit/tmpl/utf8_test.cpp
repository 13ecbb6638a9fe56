// Tests of the UTF-8 decoder and encoder that the lexer, printf and the escapers share.
#include "tmpl/detail/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace gatehouse::tmpl::detail {
namespace {

struct DecodeRow {
  std::string_view in;
  char32_t value;
  std::size_t length;
  bool valid;
};

TEST(Utf8Test, DecodesOneSequenceOrOneInvalidByte) {
  const DecodeRow rows[] = {
      {"A", 'A', 1, true},
      {"\xC3\xA9x", 0xE9, 2, true},
      {"\xE2\x98\xBA", 0x263A, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong '/', the classic path-check bypass
      {"\xE0\x80\xAF", 0xFFFD, 1, false},      // overlong in three bytes
      {"\xF0\x80\x80\xAF", 0xFFFD, 1, false},  // overlong in four bytes
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\x80", 0xFFFD, 1, false},              // a lone continuation byte
      {"\xE2\x98", 0xFFFD, 1, false},          // truncated at the end of the text
      {"\xE2(\xBA", 0xFFFD, 1, false},         // broken by an ASCII byte
      {"", 0xFFFD, 1, false},                  // nothing left to read
  };
  for (const DecodeRow& row : rows) {
    const CodePoint point = decodeUtf8(row.in, 0);
    EXPECT_EQ(point.value, row.value) << testing::PrintToString(std::string(row.in));
    EXPECT_EQ(point.length, row.length) << testing::PrintToString(std::string(row.in));
    EXPECT_EQ(point.valid, row.valid) << testing::PrintToString(std::string(row.in));
  }
}

TEST(Utf8Test, EncodesEveryLengthAndReplacesWhatIsNotACharacter) {
  const std::pair<char32_t, std::string_view> rows[] = {
      {'A', "A"},
      {0xE9, "\xC3\xA9"},
      {0x263A, "\xE2\x98\xBA"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& [value, want] : rows) {
    std::string out = "x";
    appendUtf8(out, value);
    EXPECT_EQ(out, "x" + std::string(want)) << static_cast<unsigned>(value);
  }
}

TEST(Utf8Test, PrintableMeansGraphicOrTheAsciiSpace) {
  for (char32_t c : {U' ', U'A', U'~', U'\u00E9', U'\u263A', U'\U0001F600'}) {
    EXPECT_TRUE(isPrintableCodePoint(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'\t', U'\x7F', U'\u00A0', U'\u2028', U'\uFEFF', U'\uE000'}) {
    EXPECT_FALSE(isPrintableCodePoint(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace gatehouse::tmpl::detail
