// Tests of the request-head parser: the views it returns, what it consumes, and the head budget.
#include "http/head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feed_head.hpp"

namespace gatehouse::http {
namespace {

using testutil::FedHead;
using testutil::feedHead;
using testutil::forEachReadPattern;

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs fieldsOf(const std::vector<Field>& fields) {
  Pairs out;
  for (const Field& field : fields) out.emplace_back(field.name, field.value);
  return out;
}

TEST(ParseHead, SplitsTheRequestLineAndFieldsIntoViewsOfTheBuffer) {
  const std::string input = "POST /a%2Fb?x=1;y HTTP/1.1\r\nHost: h\r\nx-Empty:\r\nX-Pad: \t v a l \t\r\n\r\nBODY";
  forEachReadPattern(input.size(), [&](const std::string& pattern, const std::vector<std::size_t>& ends) {
    SCOPED_TRACE(pattern);
    const FedHead fed = feedHead(input, ends, 0);
    ASSERT_EQ(fed.parse.kind, HeadParseKind::Complete);
    const Head& head = fed.parse.head;
    EXPECT_EQ(fed.parse.consumed, input.size() - 4);  // the body is not the head's
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.target, "/a%2Fb?x=1;y");
    EXPECT_EQ(head.version, "HTTP/1.1");
    EXPECT_EQ(head.numbers, (Version{1, 1}));
    EXPECT_EQ(head.parts.form, TargetForm::Origin);
    EXPECT_EQ(head.parts.rawPath, "/a%2Fb");
    EXPECT_EQ(head.parts.rawQuery, "x=1;y");
    EXPECT_FALSE(head.prefaceLine);
    // Names as received (canonicalising is the checks' job), values trimmed of blanks and tabs.
    EXPECT_EQ(fieldsOf(fed.fields), (Pairs{{"Host", "h"}, {"x-Empty", ""}, {"X-Pad", "v a l"}}));
    EXPECT_GE(head.method.data(), fed.buffer->view().data());  // views, not copies
    EXPECT_LT(head.method.data(), fed.buffer->view().data() + fed.buffer->view().size());
  });
}

TEST(ParseHead, ConsumesSkippedStrayLineEndsAndMarksThePrefaceLine) {
  const std::string input = "\r\n\nPRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  forEachReadPattern(input.size(), [&](const std::string& pattern, const std::vector<std::size_t>& ends) {
    SCOPED_TRACE(pattern);
    const FedHead fed = feedHead(input, ends, MaxStrayLineEnds);
    ASSERT_EQ(fed.parse.kind, HeadParseKind::Complete);
    EXPECT_EQ(fed.parse.consumed, 3 + 18);
    EXPECT_EQ(fed.parse.head.method, "PRI");
    EXPECT_EQ(fed.parse.head.numbers, (Version{2, 0}));
    EXPECT_TRUE(fed.parse.head.prefaceLine);
    EXPECT_TRUE(fed.fields.empty());
  });
}

TEST(ParseHead, TellsWhenOnlyStrayLineEndsHaveArrived) {
  std::vector<Field> fields;
  struct Row {
    std::string_view bytes;
    std::size_t stray;
    std::size_t consumed;  // all of `bytes`: no request has begun
  };
  const Row rows[] = {
      {"\r\n", 4, 2},
      {"\r\n\r\n", 4, 4},
      {"\r\nG", 4, 2},
      {"GET", 4, 0},
  };
  for (const Row& row : rows) {
    testutil::GuardedBytes bytes(row.bytes);
    const HeadParse parse = parseHead(bytes.view(), 0, row.stray, fields);
    EXPECT_EQ(parse.kind, HeadParseKind::Incomplete) << row.bytes;
    EXPECT_EQ(parse.consumed, row.consumed) << row.bytes;
  }
}

TEST(ParseHead, ClearsTheFieldVectorItIsGiven) {
  std::vector<Field> fields;
  const std::string first = "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n";
  const std::string second = "GET / HTTP/1.1\r\nD: 4\r\n\r\n";
  ASSERT_EQ(parseHead(first, 0, 0, fields).kind, HeadParseKind::Complete);
  ASSERT_EQ(fields.size(), 3u);
  const Field* storage = fields.data();
  ASSERT_EQ(parseHead(second, 0, 0, fields).kind, HeadParseKind::Complete);
  EXPECT_EQ(fieldsOf(fields), (Pairs{{"D", "4"}}));
  EXPECT_EQ(fields.data(), storage);  // reused, not reallocated
}

// A head of exactly `size` bytes: one long field pads it out.
std::string headOfSize(std::size_t size) {
  const std::string start = "GET / HTTP/1.1\r\nHost: a\r\nX: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'x') + end;
}

// Feeds `input` in reads of 4,096 bytes, as a connection does.
FedHead feedInReads(const std::string& input) {
  std::vector<std::size_t> ends;
  for (std::size_t end = 4096; end < input.size(); end += 4096) ends.push_back(end);
  ends.push_back(input.size());
  return feedHead(input, ends, 0);
}

TEST(ParseHead, RefusesAHeadThatDoesNotEndWithinTheBudget) {
  FedHead fed = feedInReads(headOfSize(HeadBudget));
  EXPECT_EQ(fed.parse.kind, HeadParseKind::Complete);  // the last byte of the budget ends it
  EXPECT_EQ(fed.parse.consumed, HeadBudget);

  fed = feedInReads(headOfSize(HeadBudget + 1));
  EXPECT_EQ(fed.parse.kind, HeadParseKind::Malformed);
  EXPECT_EQ(fed.parse.fault, HeadFault::TooLarge);

  // No end yet: incomplete one byte short of the budget, too large at it.
  const std::string unended = headOfSize(HeadBudget + 100).substr(0, HeadBudget);
  EXPECT_EQ(feedHead(unended, {HeadBudget - 1}, 0).parse.kind, HeadParseKind::Incomplete);
  fed = feedHead(unended, {4096, HeadBudget}, 0);
  EXPECT_EQ(fed.parse.kind, HeadParseKind::Malformed);
  EXPECT_EQ(fed.parse.fault, HeadFault::TooLarge);
}

TEST(ParseHead, CountsStrayLineEndsAgainstTheBudget) {
  const std::string input = "\r\n" + headOfSize(HeadBudget - 1);
  const FedHead fed = feedHead(input, {input.size()}, MaxStrayLineEnds);
  EXPECT_EQ(fed.parse.kind, HeadParseKind::Malformed);
  EXPECT_EQ(fed.parse.fault, HeadFault::TooLarge);
}

TEST(ParseHead, RefusesABadLineBeforeTheHeadIsComplete) {
  // A client that sends a bad line and waits gets its answer without sending the rest.
  const std::string manyFields = "GET / HTTP/1.1\r\n" + std::string(5000, 'a') + ": b\r\nbad line\r\n";
  const FedHead fed = feedInReads(manyFields);
  EXPECT_EQ(fed.parse.kind, HeadParseKind::Malformed);
  EXPECT_EQ(fed.parse.fault, HeadFault::BadRequest);
}

}  // namespace
}  // namespace gatehouse::http
