// Framing of answers: head layout, field order, length versus chunks, HTTP/1.0, HEAD, failures.
#include "http/response_writer.hpp"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gatehouse::http {
namespace {

// Records every send as one string: one entry per write system call the socket would make.
class RecordingTransport final : public Transport {
 public:
  // Joins the pieces of a gathered send into one entry, so the size of sends counts calls and not
  // pieces.
  void send(std::span<const std::string_view> bytes) override {
    // At zero it throws before recording or counting down, so the failure is permanent: each later
    // send throws as well. The two addresses and the error code make up the text that the failure
    // test expects.
    if (failAfter == 0) throw ConnectionError("write", "127.0.0.1:8080", "127.0.0.1:40312",
                                              SyscallError{"write", std::make_error_code(std::errc::broken_pipe)});
    --failAfter;
    std::string all;
    for (std::string_view piece : bytes) all += piece;
    sends.push_back(all);
  }
  std::string joined() const {
    std::string all;
    for (const auto& s : sends) all += s;
    return all;
  }
  std::vector<std::string> sends;
  // Sends that still succeed; the default is far more than a test makes.
  int failAfter = 1 << 30;
};

// Makes answers comparable whatever the time. Only a well-formed Date line is replaced, so a
// misshapen one stays visible and fails the comparison, and so does a handler's own value such as
// "yesterday".
std::string maskDate(std::string bytes) {
  static const std::regex date("Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
  return std::regex_replace(bytes, date, "Date: <date>\r\n");
}

// One scenario for run(). The tests fill it with designated initialisers, which must follow the
// order of declaration, so moving a member breaks them.
struct Answer {
  Version version{1, 1};
  bool isHead = false;
  bool keepAliveRequested = false;
  bool closeAfter = false;
  int status = 0;  // 0: no explicit status
  std::vector<std::pair<std::string, std::string>> fields{};
  std::vector<std::size_t> writes{};  // sizes of the body writes, bytes 'a'...
};

// Output is cut at 63 characters, ample for the short field names and lines built here.
template <typename... Args>
std::string fmt(const char* format, Args... args) {
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// What the peer would see, in how many sends it came, and whether the connection ends afterwards.
struct Outcome {
  std::string bytes;  // Date masked
  std::size_t sends = 0;
  bool closes = false;
};

// Plays a handler's whole life against the recording transport. The order matters: fields and
// closeAfter come before the status and the body, since the head cannot change once it has gone
// out, and the results are read after finish(), which sends what is still buffered.
Outcome run(const Answer& a) {
  RecordingTransport transport;
  std::array<char, WriteBufferSize> storage;
  WriteBuffer out(transport, storage);
  HeaderFields fields;
  // Uses add and not set, so that a repeated name stays repeated.
  for (auto& [name, value] : a.fields) fields.add(name, value);
  AnswerWriter writer(out, fields, AnswerContext{a.version, a.isHead, a.keepAliveRequested});
  if (a.closeAfter) writer.closeAfter();
  if (a.status != 0) writer.writeHead(a.status);
  for (std::size_t size : a.writes) writer.write(std::string(size, 'a'));
  writer.finish();
  return {maskDate(transport.joined()), transport.sends.size(), writer.closesConnection()};
}

// The chunk sizes of a chunked body, in order, the final "0" included.
std::vector<std::size_t> chunkSizes(std::string_view bytes) {
  std::vector<std::size_t> sizes;
  // Skips the head with its blank line; what remains must be a chunked body without trailers.
  bytes.remove_prefix(bytes.find("\r\n\r\n") + 4);
  while (!bytes.empty()) {
    const std::size_t lineEnd = bytes.find("\r\n");
    // Chunk sizes are hexadecimal: "800" is 2048.
    const std::size_t size = std::stoul(std::string(bytes.substr(0, lineEnd)), nullptr, 16);
    sizes.push_back(size);
    // Drops the size line, its CRLF, the data and the CRLF after it: 3 + 2 + 2048 + 2 bytes for a
    // chunk of 2048. The closing "0" chunk takes 1 + 2 + 0 + 2 = 5 bytes, which leaves nothing and
    // ends the loop.
    bytes.remove_prefix(lineEnd + 2 + size + 2);
  }
  return sizes;
}

TEST(AnswerFraming, SmallAnswerIsOneWriteWithItsLength) {
  // The body stays buffered until finish(), when its length is known, so head and body can leave
  // together in a single send.
  const Outcome o = run({.fields = {{"Content-Type", "text/plain; charset=utf-8"}}, .writes = {7}});
  EXPECT_EQ(o.bytes,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n"
            "Content-Length: 7\r\n\r\naaaaaaa");
  EXPECT_EQ(o.sends, 1u);
  EXPECT_FALSE(o.closes);
}

TEST(AnswerFraming, HandlerFieldsSortedByNameStablyAndCleaned) {
  // The CR and the LF in Location each become a space, so the value cannot start a field line of
  // its own, and the blanks around it are trimmed. A name containing a space is dropped with its
  // value. The two X-A fields keep their insertion order.
  const Outcome o = run({.status = 301,
                         .fields = {{"X-B", "2"},
                                    {"Location", " /a\r\nSet-Cookie: evil \t"},
                                    {"X-A", "first"},
                                    {"Bad Name", "dropped"},
                                    {"X-A", "second"},
                                    {"Content-Type", "text/html"}}});
  EXPECT_EQ(o.bytes,
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html\r\n"
            "Location: /a  Set-Cookie: evil\r\nX-A: first\r\nX-A: second\r\nX-B: 2\r\n"
            "Date: <date>\r\nContent-Length: 0\r\n\r\n");
}

TEST(AnswerFraming, ManyFieldsSortAlikeOnTheStackAndOnTheHeap) {
  // Counts are both even and odd, because an odd count leaves the highest name with a single
  // field.
  for (std::size_t count : {3u, 64u, 65u, 200u}) {
    Answer answer;
    std::string expected;
    // Testing before the decrement lets the unsigned index run down to 0 without wrapping. For a
    // count of 3 this inserts X-001=2, X-000=1, X-000=0.
    for (std::size_t i = count; i-- > 0;) answer.fields.emplace_back(fmt("X-%03zu", i / 2), fmt("%zu", i));
    // Names descend in pairs: each pair keeps its insertion order (the larger value first).
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t name = i / 2;
      // Within a pair the odd, larger value was inserted first, so the two values swap places; the
      // unpaired last one stays. For a count of 3 the expected order is X-000: 1, X-000: 0, X-001:
      // 2.
      const std::size_t value = (count % 2 == 1 && name == count / 2) ? i : (i % 2 == 0 ? i + 1 : i - 1);
      expected += fmt("X-%03zu: %zu\r\n", name, value);
    }
    const std::string bytes = run(answer).bytes;
    // Starts just after the status line; comparing only the expected length leaves out the
    // server's own fields that follow.
    const std::size_t start = bytes.find("\r\n") + 2;
    EXPECT_EQ(bytes.substr(start, expected.size()), expected) << count;
  }
}

TEST(AnswerFraming, ServerFieldsInTheirOrder) {
  // Date, Content-Length, Content-Type, Connection: an untyped text body is sniffed.
  EXPECT_EQ(run({.closeAfter = true, .writes = {3}}).bytes,
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 3\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\naaa");
  // Date, Content-Type, Connection, Transfer-Encoding on a chunked answer.
  const Outcome chunked = run({.closeAfter = true, .writes = {3000}});
  EXPECT_EQ(chunked.bytes.substr(0, chunked.bytes.find("\r\n\r\n") + 4),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n");
}

// The head is decided when the body buffer first overflows: until then a Content-Length is still
// possible, afterwards the body is chunked.
TEST(AnswerFraming, ChunkPiecesFollowTheBodyBuffer) {
  struct Row {
    std::vector<std::size_t> writes;
    std::vector<std::size_t> chunks;  // empty: sent with Content-Length
  };
  // In {100, 3000, 5} the second write gives 1948 bytes to fill the buffer to 2048; its other 1052
  // wait and are joined by the last 5, making 1057. Empty writes neither start a chunk nor commit
  // the head, which matters because a chunk of size 0 would end the body.
  const Row rows[] = {
      {{2048}, {}},                            // exactly a full buffer still fits
      {{2048, 1}, {2048, 1, 0}},               // the next byte overflows it
      {{2049}, {2049, 0}},                     // larger than the empty buffer: sent whole
      {{10000}, {10000, 0}},
      {{100, 3000, 5}, {2048, 1057, 0}},       // fills the buffer, the rest stays buffered
      {{1000, 1000, 1000}, {2048, 952, 0}},
      {{2048, 5000}, {2048, 5000, 0}},         // full buffer goes, then the big write whole
      {{1, 2047, 2048, 1}, {2048, 2048, 1, 0}},
      {{0, 0, 5}, {}},
  };
  for (const Row& row : rows) {
    const Outcome o = run({.writes = row.writes});
    if (row.chunks.empty()) {
      EXPECT_NE(o.bytes.find("Content-Length: "), std::string::npos) << o.bytes.substr(0, 200);
      continue;
    }
    EXPECT_EQ(o.bytes.find("Content-Length"), std::string::npos);
    EXPECT_EQ(chunkSizes(o.bytes), row.chunks) << row.writes.size();
    // The last chunk's CRLF, the zero size and the empty trailer section must be the very end.
    EXPECT_TRUE(o.bytes.ends_with("\r\n0\r\n\r\n"));
  }
}

// HTTP/1.0 has no chunked coding, so a body of unknown length can only be ended by closing, even
// when the client asked to keep the connection.
TEST(AnswerFraming, Http10KeepAliveAndOpenLength) {
  struct Row {
    bool keepAlive;
    std::vector<std::size_t> writes;
    const char* connection;  // the Connection line, or "" for none
    bool closes;
  };
  const Row rows[] = {
      {false, {7}, "", true},                            // 1.0 closes unless asked
      {true, {7}, "Connection: keep-alive\r\n", false},  // asked, and the length is known
      {true, {3000}, "", true},                          // asked, but the length is open
      {false, {3000}, "", true},
  };
  for (const Row& row : rows) {
    const Outcome o = run({.version = {1, 0}, .keepAliveRequested = row.keepAlive, .writes = row.writes});
    EXPECT_TRUE(o.bytes.starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(o.bytes.find("Transfer-Encoding"), std::string::npos);
    // With no line expected, the field name must not occur at all.
    const bool hasLine = std::string_view(row.connection).empty() ? o.bytes.find("Connection") == std::string::npos
                                                                   : o.bytes.find(row.connection) != std::string::npos;
    EXPECT_TRUE(hasLine) << o.bytes.substr(0, 200);
    EXPECT_EQ(o.closes, row.closes);
  }
  // The open-length body is sent raw, ended by the close.
  const Outcome open = run({.version = {1, 0}, .writes = {3000}});
  EXPECT_EQ(open.bytes.substr(open.bytes.find("\r\n\r\n") + 4), std::string(3000, 'a'));
}

TEST(AnswerFraming, VersionsAboveOneOneAnswerAsOneOne) {
  // A higher version in the request does not raise the one in the answer; 1.1 is the highest
  // spoken here.
  EXPECT_TRUE(run({.version = {1, 9}, .writes = {1}}).bytes.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(run({.version = {2, 0}, .writes = {1}}).bytes.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(AnswerFraming, HeadAnswersSendNoBody) {
  // The body is counted but not sent, so the client still learns the length: 7 bytes written give
  // Content-Length: 7.
  EXPECT_EQ(run({.isHead = true, .fields = {{"Content-Type", "text/plain"}}, .writes = {7}}).bytes,
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\nContent-Length: 7\r\n\r\n");
  // With nothing written the length is left out, not given as 0, since a GET might have had a
  // body.
  EXPECT_EQ(run({.isHead = true}).bytes, "HTTP/1.1 200 OK\r\nDate: <date>\r\n\r\n");
  // Even past the buffer size the connection can stay open, because no body has to be delimited.
  const Outcome big = run({.isHead = true, .fields = {{"Content-Type", "text/html"}}, .writes = {5000}});
  EXPECT_TRUE(big.bytes.ends_with("\r\n\r\n"));
  EXPECT_EQ(big.bytes.find("aaa"), std::string::npos);
  EXPECT_FALSE(big.closes);
}

TEST(AnswerFraming, StatusesWithoutBody) {
  // Five bytes are written for each status, to show that they neither reach the wire nor cause a
  // length or a sniffed type.
  for (int status : {100, 101, 204, 304}) {
    const Outcome o = run({.status = status, .writes = {5}});
    EXPECT_EQ(o.bytes.find("Content-Length"), std::string::npos) << status;
    EXPECT_EQ(o.bytes.find("Content-Type"), std::string::npos) << status;
    EXPECT_TRUE(o.bytes.ends_with("\r\n\r\n")) << status;
    EXPECT_FALSE(o.closes) << status;
  }
  EXPECT_EQ(run({.status = 204}).bytes, "HTTP/1.1 204 No Content\r\nDate: <date>\r\n\r\n");
}

// A field set by the handler suppresses the server's field of the same name and takes its place in
// the sorted handler block, ahead of the server's.
TEST(AnswerFraming, HandlerOwnFieldsReplaceTheServers) {
  // Its own length: no server length, and a long body goes out raw instead of in chunks.
  const Outcome length = run({.fields = {{"Content-Length", "3000"}, {"Content-Type", "x/y"}}, .writes = {3000}});
  EXPECT_EQ(length.bytes, "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nContent-Type: x/y\r\nDate: <date>\r\n\r\n" +
                              std::string(3000, 'a'));
  EXPECT_FALSE(length.closes);
  // Its own Date, and its own Connection (which, saying close, also closes).
  EXPECT_EQ(run({.fields = {{"Connection", "close"}, {"Date", "yesterday"}}}).bytes,
            "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: yesterday\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(run({.fields = {{"Connection", "close"}}}).closes);
  // A non-empty Content-Encoding stops sniffing.
  EXPECT_EQ(run({.fields = {{"Content-Encoding", "gzip"}}, .writes = {2}}).bytes.find("Content-Type"), std::string::npos);
}

TEST(AnswerFraming, SniffedTypes) {
  EXPECT_EQ(sniffContentType("hello\n\t world"), "text/plain; charset=utf-8");
  // The length is given explicitly, since a plain literal would end at its leading NUL and be seen
  // as empty.
  EXPECT_EQ(sniffContentType(std::string_view("\x00\x01", 2)), "application/octet-stream");
  // Bytes above 0x7f do not make a body binary.
  EXPECT_EQ(sniffContentType("caf\xc3\xa9"), "text/plain; charset=utf-8");
}

TEST(AnswerFraming, ReasonPhrases) {
  // A status without a known phrase yields an empty string.
  const std::pair<int, const char*> rows[] = {
      {200, "OK"},          {301, "Moved Permanently"},           {400, "Bad Request"},
      {404, "Not Found"},   {417, "Expectation Failed"},          {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {505, "HTTP Version Not Supported"},
      {599, ""},
  };
  for (auto [status, phrase] : rows) EXPECT_EQ(reasonPhrase(status), phrase) << status;
}

TEST(AnswerFraming, FailedWriteThrowsAgainOnEveryLaterWrite) {
  RecordingTransport transport;
  // The very first send fails.
  transport.failAfter = 0;
  std::array<char, WriteBufferSize> storage;
  WriteBuffer out(transport, storage);
  HeaderFields fields;
  AnswerWriter writer(out, fields, AnswerContext{});
  writer.write("small");  // buffered: nothing reaches the socket yet
  try {
    // 5000 bytes do not fit the body buffer, so this write reaches the transport and gets its
    // exception.
    writer.write(std::string(5000, 'a'));
    FAIL() << "the write should fail";
  } catch (const ConnectionError& error) {
    EXPECT_STREQ(error.what(), "write tcp 127.0.0.1:8080->127.0.0.1:40312: write: broken pipe");
  }
  // One byte would normally just be buffered, yet it throws too, and so does finish(): after a
  // failure the writer does not pretend that output was accepted.
  EXPECT_THROW(writer.write("x"), ConnectionError);
  EXPECT_THROW(writer.finish(), ConnectionError);
}

// The text is the name of the call followed by the system's reason, in lower case even where the C
// library begins its message with a capital.
TEST(AnswerFraming, ConnectionErrorTexts) {
  EXPECT_EQ((SyscallError{"write", std::make_error_code(std::errc::connection_reset)}.text()),
            "write: connection reset by peer");
  EXPECT_EQ((SyscallError{"read", std::make_error_code(std::errc::broken_pipe)}.text()), "read: broken pipe");
}

}  // namespace
}  // namespace gatehouse::http
