// The concrete response writer: frames a handler's answer (length, chunks or close) for the socket.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string_view>

#include "http/connection_error.hpp"
#include "http/limits.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace gatehouse::http {

// Where a connection's bytes go: the socket, or a recording in tests.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends every byte of `bytes`, in order, as one write where the system allows. Throws
  // ConnectionError when the client cannot be reached.
  virtual void send(std::span<const std::string_view> bytes) = 0;
};

// The connection's write buffer: collects heads and body pieces and hands them to the transport
// when full or flushed. After a failed send every later call throws the same error again.
class WriteBuffer {
 public:
  WriteBuffer(Transport& transport, std::span<char> storage) : transport_(transport), storage_(storage) {}

  void append(std::string_view bytes);
  void flush();
  // Drops what is buffered and not yet sent.
  void discard() { used_ = 0; }
  std::size_t buffered() const { return used_; }
  bool failed() const { return failure_.has_value(); }

 private:
  void send(std::span<const std::string_view> bytes);
  void throwIfFailed() const {
    if (failure_) throw *failure_;
  }

  Transport& transport_;
  std::span<char> storage_;
  std::size_t used_ = 0;
  std::optional<ConnectionError> failure_;
};

// What framing needs to know about the request being answered.
struct AnswerContext {
  Version version;
  bool isHead = false;
  bool keepAliveRequested = false;  // HTTP/1.0 "Connection: keep-alive"
};

// Frames one answer. The head goes out when the body buffer first overflows or at finish();
// statuses 1xx, 204 and 304 and answers to HEAD send no body bytes.
class AnswerWriter final : public ResponseWriter {
 public:
  AnswerWriter(WriteBuffer& out, HeaderFields& fields, const AnswerContext& context)
      : out_(out), fields_(fields), context_(context) {}

  HeaderFields& headers() override { return fields_; }
  void writeHead(int status) override;
  void write(std::string_view bytes) override;
  bool headCommitted() const override { return status_ != 0; }
  std::size_t bodyWritten() const override { return bodyWritten_; }

  // The connection closes after this answer; on HTTP/1.1+ a head not yet sent says so.
  void closeAfter() { closeRequested_ = true; }
  // Whether closeAfter() was asked for, or the handler's own "Connection" field said "close".
  bool closing() const { return closeRequested_; }
  Version version() const { return context_.version; }
  // Whether the head has gone to the write buffer.
  bool headSent() const { return headSent_; }
  // Sends the head if it has not gone yet, then the rest of the body and the last chunk, and
  // flushes the write buffer. Throws ConnectionError when the client cannot be reached.
  void finish();
  // Decided with the head: the connection must close after this answer.
  bool closesConnection() const { return closeRequested_ || lengthOpen_; }

 private:
  enum class BodyMode { Discard, Raw, Chunked };

  void sendHead(bool final, std::string_view firstPiece);
  void sendPiece(std::string_view piece);
  void appendHandlerFields();
  bool bodyAllowed() const;

  WriteBuffer& out_;
  HeaderFields& fields_;
  AnswerContext context_;
  int status_ = 0;
  bool headSent_ = false;
  bool closeRequested_ = false;
  bool lengthOpen_ = false;  // the body runs until the connection closes
  BodyMode mode_ = BodyMode::Raw;
  std::size_t bodyWritten_ = 0;
  std::size_t buffered_ = 0;
  std::array<char, BodyBufferSize> body_;
};

// The reason phrase of a status code ("OK", "Not Found"); empty for a code without one.
std::string_view reasonPhrase(int status);

// The content type of a body that names none, from its first bytes: "text/plain; charset=utf-8"
// for text, else "application/octet-stream".
std::string_view sniffContentType(std::string_view firstBytes);

}  // namespace gatehouse::http
