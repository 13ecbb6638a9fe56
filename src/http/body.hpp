// The request body as the handler reads it, and draining what it left unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "http/buffers.hpp"
#include "http/checks.hpp"
#include "http/chunked.hpp"
#include "http/request.hpp"

namespace gatehouse::http {

// Where more request bytes come from once the read buffer is used up: the socket.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at least one byte into `space`; returns 0 at the end of the stream. Throws
  // ConnectionError when reading fails or times out.
  virtual std::size_t receive(std::span<char> space) = 0;
  // Sends "HTTP/1.1 100 Continue" and an empty line, if no answer has begun yet.
  virtual void sendContinue() = 0;
};

enum class DrainOutcome {
  Drained,   // the body is read to its end: the connection can be kept
  TooLarge,  // the rest is beyond the drain limit (and, when declared, was not read at all)
  Failed,    // reading failed or the chunked form is malformed
};

// A body framed by a length or by chunks, read from the bytes after the head in the connection's
// read buffer and then from the socket. Reads that fail throw (base::Failure for a malformed body,
// ConnectionError for the socket), and every later read fails too.
class RequestBody final : public BodyReader {
 public:
  RequestBody(ReadBuffer& buffer, ByteSource& source, Framing framing, std::uint64_t length, bool expectsContinue)
      : buffer_(buffer), source_(source), framing_(framing), remaining_(length), expectsContinue_(expectsContinue) {}

  std::size_t read(std::span<char> out) override;

  // Reads and discards the rest of the body, at most `limit` bytes of it; a declared rest of
  // `limit` bytes or more is not read at all.
  [[nodiscard]] DrainOutcome drain(std::size_t limit);

  // The whole body has been read (a body without framing is complete from the start).
  bool complete() const;
  // The handler has asked for body bytes at least once.
  bool touched() const { return touched_; }

 private:
  std::size_t readSome(std::span<char> out);
  std::size_t readLength(std::span<char> out);
  std::size_t readChunked(std::span<char> out);
  std::size_t refill();
  [[noreturn]] void fail(const char* what);

  ReadBuffer& buffer_;
  ByteSource& source_;
  Framing framing_;
  std::uint64_t remaining_;        // Length: bytes still to come
  bool expectsContinue_;
  bool touched_ = false;
  bool failed_ = false;
  bool ended_ = false;             // Chunked: the last chunk and trailers are through
  std::size_t decodedAhead_ = 0;   // Chunked: data bytes at the front of the buffer, already decoded
  ChunkedDecoder decoder_;
};

}  // namespace gatehouse::http
