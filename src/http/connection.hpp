// One client connection: its task reads requests one after another and answers each.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>

#include "http/body.hpp"
#include "http/buffers.hpp"
#include "http/head.hpp"
#include "http/response_writer.hpp"

namespace gatehouse::http {

class Worker;

// Bound to one worker's event loop; the concrete executor keeps sockets and timers small.
using Executor = boost::asio::io_context::executor_type;
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                boost::asio::wait_traits<std::chrono::steady_clock>, Executor>;
using Yield = boost::asio::basic_yield_context<Executor>;

// Between requests a connection holds no coroutine and no buffers, only its socket and timer: it
// waits for readability and then starts a task that serves requests while bytes keep coming.
class Connection : public std::enable_shared_from_this<Connection>, private ByteSource, private Transport {
 public:
  Connection(Worker& worker, Socket socket);

  // Sets the socket options of an accepted connection and waits for its first request.
  void start();

 private:
  enum class Next { KeepAlive, Close, CloseCarefully };
  enum class HeadRead { Complete, Malformed, Gone };

  void waitForRequest();
  void spawnTask();
  void serve(Yield yield);
  Next serveRequest();
  HeadRead readHead(HeadParse& parse);
  void describeRequest(Request& request, const Head& head, const CheckedHead& checked);
  Next answerFault(HeadFault fault, const HeadParse& parse);
  Next answerExpectationFailed(const Head& head);
  bool answerServerOptions(const CheckedHead& checked, RequestBody& body, AnswerWriter& writer);
  static DrainOutcome discardOptionsBody(const CheckedHead& checked, RequestBody& body);
  bool runHandler(const Request& request, AnswerWriter& writer, WriteBuffer& out);
  Next finishAnswer(const CheckedHead& checked, RequestBody& body, AnswerWriter& writer, bool careful);
  void closeCarefully();
  void close();

  // Limits the time of the socket operations that follow: when it runs out the socket is cancelled.
  void armDeadline(std::chrono::steady_clock::duration limit);
  [[noreturn]] void throwConnectionError(const char* op, boost::system::error_code ec);

  // ByteSource: more body bytes, and the interim answer.
  std::size_t receive(std::span<char> space) override;
  void sendContinue() override;
  // Transport: the socket write.
  void send(std::span<const std::string_view> bytes) override;

  Worker& worker_;
  Socket socket_;
  Timer timer_;
  boost::asio::ip::tcp::endpoint peer_;
  boost::asio::ip::tcp::endpoint local_;
  bool afterPost_ = false;  // the previous request was a POST: stray line ends may follow
  bool timedOut_ = false;
  // Set while the task runs.
  Yield* yield_ = nullptr;
  std::unique_ptr<ConnectionBuffers> buffers_;
  AnswerWriter* writer_ = nullptr;
  WriteBuffer* out_ = nullptr;
};

}  // namespace gatehouse::http
