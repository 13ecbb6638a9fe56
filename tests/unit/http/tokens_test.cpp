// Tests of the token-list searches in "Connection", "Expect" and "Transfer-Encoding" values.
#include "http/tokens.hpp"

#include <gtest/gtest.h>

#include "guarded_bytes.hpp"

namespace gatehouse::http {
namespace {

// Checks two ways of matching a word in a header value. The searches look for a whole word, in any
// letter case, between separators or the ends of the value. isChunkedCoding instead compares the
// entire value once the blanks and tabs around it are set aside.
TEST(HoldsToken, FindsTheTokenOnlyWhereBlanksTabsOrCommasSetItOff) {
  struct Row {
    std::string_view value;
    bool holds;
  };
  const Row rows[] = {
      {"close", true},
      {"CLOSE", true},
      {"Close", true},
      {" \tclose\t ", true},
      {"keep-alive, close", true},
      {"keep-alive,close,", true},
      {",,close", true},
      {"foo close bar", true},
      {"", false},
      {"clos", false},
      {"closed", false},
      {"xclose", false},
      {"close;", false},  // ";" is not a separator
      {"\"close\"", false},
      {"clo se", false},
      {"close-ish, notclose", false},
  };
  for (const Row& row : rows) {
    testutil::GuardedBytes value(row.value);
    EXPECT_EQ(holdsToken(value.view(), "close"), row.holds) << row.value;
  }
  // Each of these searches gets its word in another letter case and then with something attached,
  // which makes it a different word.
  EXPECT_TRUE(holdsKeepAlive("Keep-Alive"));
  EXPECT_FALSE(holdsKeepAlive("keep-alive2"));
  EXPECT_TRUE(holdsContinue("100-Continue"));
  EXPECT_FALSE(holdsContinue("100-continue=1"));
}

// "gzip, chunked" would satisfy a token search but is refused here, because the value must be that
// one coding and nothing else.
TEST(IsChunkedCoding, IgnoresBlanksAroundAndLetterCaseOnly) {
  EXPECT_TRUE(isChunkedCoding("chunked"));
  EXPECT_TRUE(isChunkedCoding(" \tCHUNKED \t"));
  EXPECT_FALSE(isChunkedCoding("chunked, chunked"));
  EXPECT_FALSE(isChunkedCoding("gzip, chunked"));
  EXPECT_FALSE(isChunkedCoding("chunked;q=1"));
  EXPECT_FALSE(isChunkedCoding(""));
  EXPECT_FALSE(isChunkedCoding("chunke"));
}

}  // namespace
}  // namespace gatehouse::http
