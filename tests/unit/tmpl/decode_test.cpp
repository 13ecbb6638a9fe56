// Tests of the decoders the escaper reads template text with: HTML character references and CSS escapes.
#include "tmpl/detail/decode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gatehouse::tmpl::detail {
namespace {

struct Row {
  std::string in;
  std::string want;
};

TEST(DecodeTest, CharacterReferences) {
  const Row rows[] = {
      {"&quot;&apos;&lt;&gt;&amp;", "\"'<>&"},
      {"&#106;avascript&colon;", "javascript:"},
      {"&#x6A;&#X6a;&#106", "jjj"},                     // ';' optional for numeric references
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"&quot&amp&lt&gt", "\"&<>"},                     // legacy names without ';'
      {"&ampx &ltb", "&x <b"},
      {"&apos &Quot; &QUOT;", "&apos &Quot; &QUOT;"},     // other names need ';' and the exact case
      {"&Tab;&NewLine;&nbsp;&sol;&bsol;&lpar;&rpar;&lsqb;&rsqb;&lcub;&rcub;&grave;", "\t\n\u00a0/\\()[]{}`"},
      {"&num;&quest;&semi;&equals;&excl;&percnt;&dollar;&ast;&plus;&comma;&period;&lowbar;&verbar;&vert;&Hat;",
       "#?;=!%$*+,._||^"},
      {"&lbrack;&rbrack;&lbrace;&rbrace;", "[]{}"},
      {"& &# &#x &unknown; &", "& &# &#x &unknown; &"},  // not references: kept as written
      {"plain", "plain"},
  };
  for (const Row& row : rows) EXPECT_EQ(decodeCharacterReferences(row.in), row.want) << row.in;
}

TEST(DecodeTest, CssEscapes) {
  const Row rows[] = {
      {"\\72 ed", "red"},          // one white space after a hex escape belongs to it
      {"\\72\r\ned", "red"},       // CR LF counts as one
      {"\\72  ed", "r ed"},
      {"\\000072ed", "red"},       // at most six digits
      {"\\0000720", "r0"},
      {"\\110000", "\U00011000" "0"},  // past U+10FFFF: one digit fewer
      {"\\(\\)\\\\\\\"", "()\\\""},
      {"\\é", "é"},
      {"a\\", "a"},                // a trailing backslash is dropped
      {"\\0", std::string(1, '\0')},
      {"\\D800", "\uFFFD"},
  };
  for (const Row& row : rows) EXPECT_EQ(decodeCss(row.in), row.want) << row.in;
}

}  // namespace
}  // namespace gatehouse::tmpl::detail
