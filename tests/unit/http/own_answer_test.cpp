// Tests of the exact bytes of the server's own answers to refused request heads.
#include "http/own_answer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gatehouse::http {
namespace {

// The whole answer is compared as one string, so an extra field, another field order or a line end
// after the body fails the test.
TEST(OwnAnswer, IsTheStatusLineTwoFieldsAndABodyWithoutLineEnd) {
  struct Row {
    HeadFault fault;
    std::string_view statusLine;  // after "HTTP/1.1 "
    std::string_view body;
    bool careful;
  };
  // Status line and body carry the same text in all rows but the one for the transfer coding, so
  // the two are listed separately. Only TooLarge asks for the careful close.
  const Row rows[] = {
      {HeadFault::TooLarge, "431 Request Header Fields Too Large", "431 Request Header Fields Too Large", true},
      {HeadFault::UnsupportedTransferCoding, "501 Not Implemented", "Unsupported transfer encoding", false},
      {HeadFault::UnsupportedVersion, "505 HTTP Version Not Supported: unsupported protocol version",
       "505 HTTP Version Not Supported: unsupported protocol version", false},
      {HeadFault::BadRequest, "400 Bad Request", "400 Bad Request", false},
      {HeadFault::MissingHost, "400 Bad Request: missing required Host header",
       "400 Bad Request: missing required Host header", false},
      {HeadFault::MalformedHost, "400 Bad Request: malformed Host header", "400 Bad Request: malformed Host header",
       false},
      {HeadFault::InvalidFieldName, "400 Bad Request: invalid header name", "400 Bad Request: invalid header name",
       false},
      {HeadFault::InvalidFieldValue, "400 Bad Request: invalid header value", "400 Bad Request: invalid header value",
       false},
  };
  for (const Row& row : rows) {
    const OwnAnswer answer = ownAnswer(row.fault);
    // There is no Content-Length: the body ends where the connection does, which is why
    // Connection: close belongs to each of these answers.
    const std::string expected = "HTTP/1.1 " + std::string(row.statusLine) +
                                 "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                                 std::string(row.body);
    EXPECT_EQ(answer.bytes, expected);
    EXPECT_EQ(answer.closeCarefully, row.careful) << row.statusLine;
    // A fault takes one of two routes. Those in the table are sent as these ready-made bytes,
    // while ExpectationFailed below goes through the response writer.
    EXPECT_FALSE(answeredThroughWriter(row.fault));
  }
  EXPECT_TRUE(answeredThroughWriter(HeadFault::ExpectationFailed));
}

}  // namespace
}  // namespace gatehouse::http
