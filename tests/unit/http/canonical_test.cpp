// Tests of canonical header field names.
#include "http/canonical.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gatehouse::http {
namespace {

TEST(CanonicalizeFieldName, CapitalisesEachDashSeparatedWord) {
  struct Row {
    std::string_view name;
    std::string_view canonical;
  };
  // The literals around the non-ASCII bytes are split because a hex escape takes in every hex
  // digit that follows: unsplit, the D would become part of the escape.
  const Row rows[] = {
      {"host", "Host"},
      {"HOST", "Host"},
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"x-forwarded-for", "X-Forwarded-For"},
      {"www-authenticate", "Www-Authenticate"},
      {"te", "Te"},
      {"a--b", "A--B"},
      {"-a", "-A"},
      {"x_y-z", "X_y-Z"},  // only "-" starts a word
      {"1a-2b", "1a-2b"},
      {"x.Y~Z", "X.y~z"},
      {"bad name", "bad name"},  // not a token: left alone
      {"b\xc3\xa4" "D", "b\xc3\xa4" "D"},
      {"", ""},
  };
  for (const Row& row : rows) {
    std::string name(row.name);
    canonicalizeFieldName(name);
    EXPECT_EQ(name, row.canonical) << row.name;
    EXPECT_TRUE(isCanonicalFieldName(name)) << row.name;
    // The predicate must hold exactly when canonicalizing changes nothing. So "bad name" and the
    // empty name count as canonical although neither is a token.
    EXPECT_EQ(isCanonicalFieldName(row.name), row.name == row.canonical) << row.name;
  }
}

TEST(RecaseFieldName, RecasesEveryNameAndTellsWhetherItIsAToken) {
  std::string token = "x-forwarded-FOR";
  EXPECT_TRUE(recaseFieldName(token));
  EXPECT_EQ(token, "X-Forwarded-For");
  std::string blank = "host name";
  // False does not mean untouched: the first letter is still raised, whereas canonicalizeFieldName
  // leaves a name with a blank as it was. The blank starts no new word, so "name" stays lower
  // case.
  EXPECT_FALSE(recaseFieldName(blank));
  EXPECT_EQ(blank, "Host name");
  std::string empty;
  EXPECT_FALSE(recaseFieldName(empty));
}

TEST(EqualsIgnoringCase, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(equalsIgnoringCase("Transfer-Encoding", "transfer-ENCODING"));
  EXPECT_FALSE(equalsIgnoringCase("chunked", "chunke"));
  EXPECT_FALSE(equalsIgnoringCase("a[", "A{"));  // "[" and "{" differ by the case bit but are no letters
  // These are the UTF-8 bytes of a lower and an upper case umlaut; they differ by 0x20 like ASCII
  // letters but must not be folded.
  EXPECT_FALSE(equalsIgnoringCase("\xc3\xa4", "\xc3\x84"));
}

}  // namespace
}  // namespace gatehouse::http
