// Tests of the chunked-body decoder, fed whole, split in two at every offset and byte by byte.
#include "http/chunked.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feed_head.hpp"
#include "guarded_bytes.hpp"

namespace gatehouse::http {
namespace {

struct Decoded {
  std::string data;
  ChunkStatus status = ChunkStatus::Progress;
  std::size_t consumed = 0;  // input bytes the decoder used up
};

// Feeds `input` in reads ending at `ends`, keeping only the unconsumed bytes between reads, as the
// connection does. Stops at End or Malformed.
Decoded decode(std::string_view input, const std::vector<std::size_t>& ends) {
  ChunkedDecoder decoder;
  Decoded out;
  for (std::size_t end : ends) {
    testutil::GuardedBytes read(input.substr(out.consumed, end - out.consumed));
    std::string_view pending = read.view();
    while (!pending.empty() && out.status == ChunkStatus::Progress) {
      const ChunkStep step = decoder.step(pending);
      // The data is the tail of what the step consumed, so a caller may keep it in place.
      if (!step.data.empty()) {
        EXPECT_EQ(step.data.data() + step.data.size(), pending.data() + step.consumed);
      }
      out.data.append(step.data);
      out.status = step.status;
      out.consumed += step.consumed;
      pending.remove_prefix(step.consumed);
    }
    if (out.status != ChunkStatus::Progress) break;
  }
  return out;
}

struct Row {
  std::string_view input;
  std::string_view data;  // what is decoded before the end or the fault
  ChunkStatus status;
  std::size_t consumed;   // for End: where the body ends
};

constexpr auto End = ChunkStatus::End;
constexpr auto More = ChunkStatus::Progress;
constexpr auto Bad = ChunkStatus::Malformed;

// clang-format off
const Row Rows[] = {
    {"0\r\n\r\n",                                   "",             End,  5},
    {"0\r\n\r\nGET / HTTP/1.1\r\n",                 "",             End,  5},   // the next request stays
    {"5\r\nhello\r\n0\r\n\r\nNEXT",                 "hello",        End,  15},
    {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",      "hello world",  End,  26},
    {"A\r\n0123456789\r\n0\r\n\r\n",                "0123456789",   End,  20},
    {"a\r\n0123456789\r\n000\r\n\r\n",              "0123456789",   End,  22},
    {"3;name=val;x\r\nabc\r\n0;last\r\n\r\n",       "abc",          End,  29},  // extensions ignored
    {"3 \t;x\r\nabc\r\n0\t\r\n\r\n",                "abc",          End,  18},  // BWS before ";" and CRLF
    {"3\r\n\r\n\n\r\n0\r\n\r\n",                    "\r\n\n",       End,  13},  // data is opaque
    {"1\r\nx\r\n0\r\nExpires: never\r\nX-T: 1\r\n\r\nZ", "x",          End,  35},  // trailers dropped
    {"5\r\nhel",                                    "hel",          More, 6},
    {"5\r\nhello\r\n",                              "hello",        More, 10},
    {"0\r\n\r",                                     "",             More, 4},
    {"ffffffffffffff\r\nab",                        "ab",           More, 18},
    {"7fffffffffffffff\r\n",                        "",             More, 18},  // the largest size
    {"",                                            "",             More, 0},
    // Malformed framing; `consumed` is where the fault was seen.
    {"\r\n",                                        "",             Bad,  0},   // no size
    {";x\r\n",                                      "",             Bad,  0},
    {"g\r\n",                                       "",             Bad,  0},
    {"-1\r\n",                                      "",             Bad,  0},
    {"0x5\r\n",                                     "",             Bad,  1},
    {"5 5\r\nhello\r\n",                            "",             Bad,  2},
    {"5\nhello\r\n0\r\n\r\n",                       "",             Bad,  1},   // bare LF after the size
    {"5\rhello",                                    "",             Bad,  2},   // bare CR
    {"5\r\nhello\n0\r\n\r\n",                       "hello",        Bad,  8},   // bare LF after the data
    {"5\r\nhelloX\r\n",                             "hello",        Bad,  8},   // data longer than its size
    {"5\r\nhello\r\r\n",                            "hello",        Bad,  9},
    {"3;a\x01\r\nabc\r\n",                          "",             Bad,  3},   // control byte in an extension
    {"3;a\nb\r\nabc\r\n",                           "",             Bad,  3},
    {"8000000000000000\r\n",                        "",             Bad,  15},  // above 2^63-1
    {"0\r\nNoColon\r\n\r\n",                        "",             Bad,  10},
    {"0\r\n X: folded\r\n\r\n",                     "",             Bad,  3},
    {"0\r\n: empty name\r\n\r\n",                   "",             Bad,  3},
    {"0\r\nX: a\x7f\r\n\r\n",                       "",             Bad,  7},
    {"0\r\nX: 1\n\r\n",                             "",             Bad,  7},
    {"0\r\n\n",                                     "",             Bad,  3},
    {"0\r\n\r\r",                                   "",             Bad,  4},
};
// clang-format on

TEST(ChunkedDecoder, DecodesTheSameHoweverTheBodyArrives) {
  for (const Row& row : Rows) {
    testutil::forEachReadPattern(row.input.size(), [&](const std::string& pattern, const std::vector<std::size_t>& ends) {
      const Decoded decoded = decode(row.input, ends);
      SCOPED_TRACE(pattern + ": " + ::testing::PrintToString(std::string(row.input)));
      EXPECT_EQ(decoded.data, row.data);
      EXPECT_EQ(decoded.status, row.status);
      EXPECT_EQ(decoded.consumed, row.consumed);
    });
  }
}

TEST(ChunkedDecoder, StaysAtItsEndOrFault) {
  ChunkedDecoder done;
  ASSERT_EQ(done.step("0\r\n\r\n").status, ChunkStatus::End);
  EXPECT_TRUE(done.finished());
  const ChunkStep after = done.step("5\r\nhello\r\n");
  EXPECT_EQ(after.status, ChunkStatus::End);
  EXPECT_EQ(after.consumed, 0u);

  ChunkedDecoder broken;
  ASSERT_EQ(broken.step("z").status, ChunkStatus::Malformed);
  EXPECT_TRUE(broken.failed());
  EXPECT_EQ(broken.step("0\r\n\r\n").status, ChunkStatus::Malformed);
}

TEST(ChunkedDecoder, BoundsTheLengthOfLinesWithoutData) {
  const std::size_t limit = ChunkedDecoder::MaxChunkLine;
  // A size line of exactly the limit (CR and LF not counted) passes; one byte more fails.
  const std::string longest = "1;" + std::string(limit - 2, 'e') + "\r\nx\r\n0\r\n\r\n";
  EXPECT_EQ(decode(longest, {longest.size()}).status, ChunkStatus::End);
  const std::string tooLong = "1;" + std::string(limit - 1, 'e') + "\r\nx\r\n0\r\n\r\n";
  EXPECT_EQ(decode(tooLong, {tooLong.size()}).status, ChunkStatus::Malformed);

  const std::string longTrailer = "0\r\nX:" + std::string(limit - 2, 'v') + "\r\n\r\n";
  EXPECT_EQ(decode(longTrailer, {longTrailer.size()}).status, ChunkStatus::End);
  const std::string tooLongTrailer = "0\r\nX:" + std::string(limit - 1, 'v') + "\r\n\r\n";
  EXPECT_EQ(decode(tooLongTrailer, {tooLongTrailer.size()}).status, ChunkStatus::Malformed);
}

TEST(ChunkedDecoder, HandsOutDataAsViewsOfTheInput) {
  ChunkedDecoder decoder;
  const std::string input = "4\r\nabcd\r\n";
  const ChunkStep step = decoder.step(input);
  EXPECT_EQ(step.data, "abcd");
  EXPECT_EQ(step.data.data(), input.data() + 3);
  EXPECT_EQ(step.consumed, 7u);  // stops after the data; its CRLF comes next
}

}  // namespace
}  // namespace gatehouse::http
