// Reading request bodies out of the read buffer and the socket, in every split, and draining them.
#include "http/body.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gatehouse::http {
namespace {

// Hands out the wire bytes `piece` at a time, like a socket that delivers small segments.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  std::size_t receive(std::span<char> space) override {
    const std::size_t n = std::min({space.size(), piece_, bytes_.size() - offset_});
    std::copy_n(bytes_.data() + offset_, n, space.data());
    offset_ += n;
    return n;
  }
  void sendContinue() override { ++continues; }
  std::size_t consumed() const { return offset_; }
  int continues = 0;

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

std::string chunked(const std::string& body, std::size_t chunk) {
  std::string out;
  char size[32];
  for (std::size_t i = 0; i < body.size(); i += chunk) {
    const std::string part = body.substr(i, chunk);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string pattern(std::size_t size) {
  std::string s(size, ' ');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// Reads the whole body with reads of at most `outSize` bytes.
std::string readAll(RequestBody& body, std::size_t outSize) {
  std::string out;
  std::vector<char> buffer(outSize);
  for (;;) {
    const std::size_t n = body.read(buffer);
    if (n == 0) return out;
    out.append(buffer.data(), n);
  }
}

TEST(RequestBody, ChunkedAndLengthBodiesSurviveEverySplit) {
  const std::string body = pattern(5000);
  const std::string trailer = "GET /next HTTP/1.1\r\n";  // the next request must stay unread
  for (bool isChunked : {false, true}) {
    const std::string wire = (isChunked ? chunked(body, 777) : body) + trailer;
    for (std::size_t piece : {1u, 2u, 7u, 100u, 4096u, 100000u}) {
      for (std::size_t outSize : {1u, 3u, 512u, 10000u}) {
        // The first bytes arrived with the head, in the read buffer; the rest come from the source.
        ReadBuffer buffer;
        const std::size_t early = std::min<std::size_t>(300, wire.size());
        std::copy_n(wire.data(), early, buffer.freeSpace().data());
        buffer.commit(early);
        buffer.takeHead(0);
        PieceSource source(wire.substr(early), piece);
        RequestBody reader(buffer, source, isChunked ? Framing::Chunked : Framing::Length, body.size(), false);
        EXPECT_EQ(readAll(reader, outSize), body) << isChunked << " " << piece << " " << outSize;
        EXPECT_TRUE(reader.complete());
        // Nothing of the next request was taken as body.
        const std::string rest = std::string(buffer.pending()) + wire.substr(early + source.consumed());
        EXPECT_EQ(rest, trailer) << isChunked << " " << piece << " " << outSize;
      }
    }
  }
}

TEST(RequestBody, ContinueOnlyAtTheFirstReadOfAnExpectedBody) {
  ReadBuffer buffer;
  PieceSource source("hello", 100);
  RequestBody reader(buffer, source, Framing::Length, 5, true);
  EXPECT_EQ(source.continues, 0);
  EXPECT_EQ(readAll(reader, 2), "hello");
  EXPECT_EQ(source.continues, 1);
}

TEST(RequestBody, DrainOutcomes) {
  struct Row {
    bool isChunked;
    std::size_t size;
    std::size_t limit;
    DrainOutcome outcome;
  };
  const Row rows[] = {
      {false, 9999, 10000, DrainOutcome::Drained},
      {false, 10000, 10000, DrainOutcome::TooLarge},  // a declared rest at the limit is not read
      {true, 10000, 10000, DrainOutcome::Drained},    // a chunked rest may reach the limit
      {true, 10001, 10000, DrainOutcome::TooLarge},
  };
  for (const Row& row : rows) {
    const std::string body = pattern(row.size);
    ReadBuffer buffer;
    PieceSource source(row.isChunked ? chunked(body, 1000) : body, 3000);
    RequestBody reader(buffer, source, row.isChunked ? Framing::Chunked : Framing::Length, row.size, false);
    EXPECT_EQ(reader.drain(row.limit), row.outcome) << row.isChunked << " " << row.size;
    if (row.outcome == DrainOutcome::TooLarge && !row.isChunked) {
      EXPECT_EQ(source.consumed(), 0u);
    }
  }
}

TEST(RequestBody, FailuresRepeat) {
  struct Row {
    const char* wire;
    Framing framing;
    std::size_t length;
    const char* what;
  };
  const Row rows[] = {
      {"5\r\nabc", Framing::Chunked, 0, "unexpected EOF"},          // the client left mid-chunk
      {"zz\r\n", Framing::Chunked, 0, "malformed chunked encoding"},
      {"abc", Framing::Length, 10, "unexpected EOF"},
  };
  for (const Row& row : rows) {
    ReadBuffer buffer;
    PieceSource source(row.wire, 100);
    RequestBody reader(buffer, source, row.framing, row.length, false);
    char out[100];
    try {
      while (reader.read(out) != 0) {
      }
      ADD_FAILURE() << row.wire << ": no failure";
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), row.what);
    }
    EXPECT_THROW((void)reader.read(out), std::exception);
    EXPECT_EQ(reader.drain(1000), DrainOutcome::Failed);
  }
}

}  // namespace
}  // namespace gatehouse::http
