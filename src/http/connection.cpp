// The per-connection task: read a head, check it, answer, decide keep-alive, loop.
#include "http/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cxxabi.h>

#include <array>
#include <typeinfo>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/context/fiber.hpp>  // boost::context::detail::forced_unwind

#include "base/failure.hpp"
#include "base/throw_trace.hpp"
#include "http/checks.hpp"
#include "http/own_answer.hpp"
#include "http/server_log.hpp"
#include "http/target.hpp"
#include "http/workers.hpp"

namespace gatehouse::http {
namespace {

// A request head must leave this much room after it in the read buffer for reading its body.
constexpr std::size_t MinBodyRoom = 1024;
constexpr std::size_t ReadBufferLimit = HeadBudget + ReadBufferSize;


void setOption(int fd, int level, int name, int value) {
  // Best effort: a connection that refuses an option is still served.
  (void)::setsockopt(fd, level, name, &value, sizeof value);
}

// The stack recorded where the exception being handled was thrown (its `object` and `type`, as
// base::thrownTrace takes them); when no throw was recorded, the stack from the caller on, which
// has already unwound to the catch site. Not inlined, so that the frame left out is its own.
[[gnu::noinline]] base::StackTrace traceOfCaught(const void* object, const std::type_info* type) {
  if (type != nullptr) {
    base::StackTrace atThrow = base::thrownTrace(object, *type);
    if (!atThrow.pcs.empty()) return atThrow;
  }
  base::StackTrace here = base::StackTrace::capture(1);
  asm volatile("");  // keeps the capture from becoming a tail call, which would take this frame away
  return here;
}

}  // namespace

Connection::Connection(Worker& worker, Socket socket)
    : worker_(worker), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

void Connection::start() {
  const int fd = socket_.native_handle();
  setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, TcpKeepAliveSeconds);
  setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, TcpKeepAliveSeconds);
  boost::system::error_code ec;
  peer_ = socket_.remote_endpoint(ec);
  if (!ec) local_ = socket_.local_endpoint(ec);
  if (ec) return close();  // the client has already gone
  socket_.non_blocking(true, ec);
  waitForRequest();
}

void Connection::waitForRequest() {
  // No stack and no buffer while idle: only a wait for readability, bounded by the idle limit.
  armDeadline(IdleLimit);
  socket_.async_wait(boost::asio::socket_base::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->timedOut_) return self->close();
    self->spawnTask();
  });
}

void Connection::spawnTask() {
  boost::asio::spawn(
      socket_.get_executor(), std::allocator_arg, PooledStack(worker_.stacks()),
      [self = shared_from_this()](Yield yield) { self->serve(yield); },
      // serve() lets nothing escape but the unwinding of a coroutine torn down with its loop.
      [](std::exception_ptr) {});
}

void Connection::serve(Yield yield) {
  yield_ = &yield;
  buffers_ = worker_.buffers().acquire();
  Next next = Next::Close;
  try {
    do {
      next = serveRequest();
    } while (next == Next::KeepAlive && !buffers_->read.empty());
    if (next == Next::CloseCarefully) closeCarefully();
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (...) {
    next = Next::Close;  // nothing should reach here; a connection in doubt is closed
  }
  yield_ = nullptr;
  worker_.buffers().release(std::move(buffers_));
  if (next == Next::KeepAlive) return waitForRequest();
  close();
}

Connection::Next Connection::serveRequest() {
  HeadParse parse;
  switch (readHead(parse)) {
    case HeadRead::Gone: return Next::Close;
    case HeadRead::Malformed: return answerFault(parse.fault, parse);
    case HeadRead::Complete: break;
  }
  ConnectionBuffers& buffers = *buffers_;
  const Head& head = parse.head;
  const auto checked = checkHead(head, buffers.fields, buffers.read.all());
  if (!checked) return answerFault(checked.error(), parse);
  buffers.read.takeHead(parse.consumed);
  afterPost_ = head.method == "POST";

  Request request;
  describeRequest(request, head, *checked);
  WriteBuffer out(*this, buffers.write);
  buffers.answerFields.clear();
  const AnswerContext context{head.numbers, head.method == "HEAD", checked->keepAliveRequested};
  AnswerWriter writer(out, buffers.answerFields, context);
  if (checked->closeAfterAnswer) writer.closeAfter();
  RequestBody body(buffers.read, *this, checked->framing, checked->contentLength, checked->expectsContinue);
  request.body = &body;
  writer_ = &writer;
  out_ = &out;
  struct Forget {  // the writer and buffer live on this frame only
    Connection& c;
    ~Forget() {
      c.writer_ = nullptr;
      c.out_ = nullptr;
    }
  } forget{*this};

  bool careful = false;
  if (head.method == "OPTIONS" && head.target == "*") {
    careful = answerServerOptions(*checked, body, writer);
  } else {
    if (!runHandler(request, writer, out)) return Next::Close;
    if (request.rawQuery.find(';') != std::string_view::npos) logQuerySemicolon();
  }
  return finishAnswer(*checked, body, writer, careful);
}

void Connection::describeRequest(Request& request, const Head& head, const CheckedHead& checked) {
  const TargetParts& parts = head.parts;
  (void)decodePath(parts.rawPath, buffers_->path);  // parseHead accepted its escapes already
  request.method = head.method;
  request.target = head.target;
  request.path = buffers_->path;
  request.rawQuery = parts.rawQuery;
  request.hasQuery = parts.hasQuery;
  request.version = head.numbers;
  request.hasHost = checked.hasHost;
  request.host = checked.host;
  request.fields = &buffers_->fields;
  request.peer = peer_;
  request.local = local_;
}

Connection::HeadRead Connection::readHead(HeadParse& parse) {
  ReadBuffer& in = buffers_->read;
  in.compact();  // the previous request's views are gone
  armDeadline(HeadReadLimit);
  const std::size_t stray = afterPost_ ? MaxStrayLineEnds : 0;
  std::size_t scanned = 0;
  for (;;) {
    if (!in.empty()) {
      parse = parseHead(in.pending(), scanned, stray, buffers_->fields);
      if (parse.kind == HeadParseKind::Malformed) return HeadRead::Malformed;
      if (parse.kind == HeadParseKind::Complete) {
        if (in.capacity() - parse.consumed >= MinBodyRoom || !in.grow(ReadBufferLimit)) return HeadRead::Complete;
        parse = parseHead(in.pending(), 0, stray, buffers_->fields);  // views into the grown buffer
        return HeadRead::Complete;
      }
      scanned = in.pending().size();
    }
    if (in.pending().size() >= HeadBudget || (in.freeSpace().empty() && !in.grow(ReadBufferLimit))) {
      parse.fault = HeadFault::TooLarge;
      return HeadRead::Malformed;
    }
    const std::size_t allowed = std::min(in.freeSpace().size(), HeadBudget - in.pending().size());
    boost::system::error_code ec;
    const std::size_t n = socket_.async_read_some(boost::asio::buffer(in.freeSpace().data(), allowed), (*yield_)[ec]);
    if (ec) {
      // A client that leaves before sending a byte gets no answer; one that leaves halfway
      // through a head gets the plain 400. Read errors and time limits end it silently.
      const bool onlyStrayLineEnds = parse.kind == HeadParseKind::Incomplete && parse.consumed == in.pending().size();
      if (ec == boost::asio::error::eof && !in.empty() && !onlyStrayLineEnds && !timedOut_) {
        parse.fault = HeadFault::BadRequest;
        return HeadRead::Malformed;
      }
      return HeadRead::Gone;
    }
    in.commit(n);
  }
}

Connection::Next Connection::answerFault(HeadFault fault, const HeadParse& parse) {
  if (answeredThroughWriter(fault)) return answerExpectationFailed(parse.head);
  const OwnAnswer answer = ownAnswer(fault);
  WriteBuffer out(*this, buffers_->write);
  try {
    out.append(answer.bytes);
    out.flush();
  } catch (const ConnectionError&) {
    return Next::Close;
  }
  return answer.closeCarefully ? Next::CloseCarefully : Next::Close;
}

Connection::Next Connection::answerExpectationFailed(const Head& head) {
  // Through the writer, so it carries a "Date"; the connection closes after it.
  WriteBuffer out(*this, buffers_->write);
  HeaderFields& fields = buffers_->answerFields;
  fields.clear();
  fields.set("Connection", "close");
  AnswerWriter writer(out, fields, AnswerContext{head.numbers, head.method == "HEAD", false});
  writer.closeAfter();
  writer.writeHead(417);
  try {
    writer.finish();
  } catch (const ConnectionError&) {
  }
  return Next::Close;
}

bool Connection::answerServerOptions(const CheckedHead& checked, RequestBody& body, AnswerWriter& writer) {
  // "OPTIONS *" asks about the server as a whole (RFC 9110 section 9.3.7); its body, if any, is
  // discarded up to OptionsBodyLimit bytes. Returns whether the connection closes carefully.
  const DrainOutcome outcome = discardOptionsBody(checked, body);
  HeaderFields& fields = writer.headers();
  if (outcome != DrainOutcome::Drained) {
    fields.set("Connection", "close");
    writer.closeAfter();
  }
  fields.set("Content-Length", "0");
  writer.writeHead(200);
  return outcome == DrainOutcome::TooLarge;
}

DrainOutcome Connection::discardOptionsBody(const CheckedHead& checked, RequestBody& body) {
  // A client that expects "100 Continue" holds its body back: it stays unread, and finishAnswer
  // closes the connection after the answer.
  if (checked.expectsContinue) return DrainOutcome::Drained;
  switch (checked.framing) {
    case Framing::None: return DrainOutcome::Drained;
    case Framing::Length:
      if (checked.contentLength > OptionsBodyLimit) return DrainOutcome::TooLarge;  // not read at all
      return body.drain(OptionsBodyLimit + 1);
    case Framing::Chunked: return body.drain(OptionsBodyLimit);
  }
  std::unreachable();
}

bool Connection::runHandler(const Request& request, AnswerWriter& writer, WriteBuffer& out) {
  // Returns false when a failure escaped the handler: it is reported, what was already handed
  // to the connection is sent, and the connection closes without an answer.
  try {
    worker_.handler().serve(request, writer);
    return true;
  } catch (const boost::context::detail::forced_unwind&) {
    throw;
  } catch (const base::Failure& failure) {
    logHandlerFailure(peer_, failure.message(), failure.trace());
  } catch (const std::exception& failure) {
    logHandlerFailure(peer_, failure.what(), traceOfCaught(dynamic_cast<const void*>(&failure), &typeid(failure)));
  } catch (...) {
    logHandlerFailure(peer_, "unknown failure", traceOfCaught(nullptr, abi::__cxa_current_exception_type()));
  }
  try {
    out.flush();
  } catch (const ConnectionError&) {
  }
  return false;
}

Connection::Next Connection::finishAnswer(const CheckedHead& checked, RequestBody& body, AnswerWriter& writer,
                                          bool careful) {
  // An expected body the handler never asked for is still with the client, waiting for the
  // interim answer; the connection cannot be reused.
  if (checked.expectsContinue && !body.touched()) writer.closeAfter();
  const bool mayKeep = !writer.closing() && (isAtLeastHttp11(writer.version()) || checked.keepAliveRequested);
  // Drain before the head, so the head can say "Connection: close" when the rest is too large.
  DrainOutcome drain = DrainOutcome::Drained;
  bool drained = false;
  if (mayKeep && !writer.headSent()) {
    drain = body.complete() ? DrainOutcome::Drained : body.drain(DrainLimit);
    drained = true;
    if (drain != DrainOutcome::Drained) writer.closeAfter();
  }
  try {
    writer.finish();
  } catch (const ConnectionError&) {
    return Next::Close;
  }
  if (mayKeep && !drained && !writer.closesConnection())
    drain = body.complete() ? DrainOutcome::Drained : body.drain(DrainLimit);
  if (careful || drain == DrainOutcome::TooLarge) return Next::CloseCarefully;
  if (writer.closesConnection() || drain == DrainOutcome::Failed) return Next::Close;
  return Next::KeepAlive;
}

void Connection::closeCarefully() {
  // Send what is buffered (already flushed), shut the sending side, linger, then close.
  boost::system::error_code ec;
  socket_.shutdown(boost::asio::socket_base::shutdown_send, ec);
  timer_.expires_after(CarefulCloseLinger);
  timer_.async_wait((*yield_)[ec]);
}

void Connection::close() {
  boost::system::error_code ec;
  timer_.cancel();
  socket_.close(ec);
}

void Connection::armDeadline(std::chrono::steady_clock::duration limit) {
  timedOut_ = false;
  timer_.expires_after(limit);
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    // A wait that completed just before the timer was re-armed must not cancel the new operation.
    if (ec || self->timer_.expiry() > std::chrono::steady_clock::now()) return;
    self->timedOut_ = true;
    boost::system::error_code ignored;
    self->socket_.cancel(ignored);
  });
}

void Connection::throwConnectionError(const char* op, boost::system::error_code ec) {
  std::error_code code(ec.value(), std::system_category());
  if (timedOut_ || ec == boost::asio::error::operation_aborted) code = std::make_error_code(std::errc::timed_out);
  if (ec == boost::asio::error::eof) code = std::make_error_code(std::errc::connection_reset);
  throw ConnectionError(op, formatEndpoint(local_), formatEndpoint(peer_), SyscallError{op, code});
}

std::size_t Connection::receive(std::span<char> space) {
  armDeadline(BodyReadLimit);
  boost::system::error_code ec;
  const std::size_t n = socket_.async_read_some(boost::asio::buffer(space.data(), space.size()), (*yield_)[ec]);
  if (ec == boost::asio::error::eof) return 0;
  if (ec) throwConnectionError("read", ec);
  return n;
}

void Connection::sendContinue() {
  if (writer_ == nullptr || writer_->headSent() || out_ == nullptr) return;
  out_->append("HTTP/1.1 100 Continue\r\n\r\n");
  out_->flush();
}

void Connection::send(std::span<const std::string_view> bytes) {
  armDeadline(WriteLimit);
  std::array<boost::asio::const_buffer, 2> parts;
  std::size_t count = 0;
  for (std::string_view piece : bytes.first(std::min(bytes.size(), parts.size())))
    parts[count++] = boost::asio::buffer(piece.data(), piece.size());
  boost::system::error_code ec;
  if (count == 1)
    boost::asio::async_write(socket_, parts[0], (*yield_)[ec]);
  else
    boost::asio::async_write(socket_, parts, (*yield_)[ec]);
  if (ec) throwConnectionError("write", ec);
}

}  // namespace gatehouse::http
