// Accepting connections on the calling thread.
#include "http/accept_loop.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "http/connection_error.hpp"
#include "http/server_log.hpp"

namespace gatehouse::http {
namespace {

std::string listenerName(const Listener& listener) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return "?";
  boost::asio::ip::tcp::endpoint endpoint;
  std::memcpy(endpoint.data(), &storage, std::min<std::size_t>(length, endpoint.capacity()));
  endpoint.resize(length);
  return formatEndpoint(endpoint);
}

std::string acceptErrorText(const std::string& name, int error) {
  return fmt::format("accept tcp {}: {}", name, SyscallError{"accept4", std::error_code(error, std::system_category())}.text());
}

}  // namespace

bool isTemporaryAcceptError(int error) {
  switch (error) {
    case EINTR:         // interrupted by a signal
    case EMFILE:        // out of descriptors in the process
    case ENFILE:        // out of descriptors in the system
    case EAGAIN:        // resources unavailable for now
    case ENOBUFS:
    case ENOMEM:
    case ETIMEDOUT:
    case ECONNRESET:    // the client gave up before it was accepted
    case ECONNABORTED:
    case EPROTO:
    // Linux reports network errors pending on the new connection from accept itself; they say
    // nothing about the listener (accept(2), "Error handling").
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds nextAcceptDelay(std::chrono::milliseconds previous) {
  if (previous.count() == 0) return AcceptRetryFirst;
  return std::min(previous * 2, AcceptRetryMax);
}

base::Error runAcceptLoop(const Listener& listener, Workers& workers) {
  std::chrono::milliseconds delay{0};
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      delay = std::chrono::milliseconds{0};
      workers.dispatch(fd, listener.family());
      continue;
    }
    const int error = errno;
    if (!isTemporaryAcceptError(error)) return base::Error(acceptErrorText(listenerName(listener), error));
    delay = nextAcceptDelay(delay);
    logAcceptRetry(acceptErrorText(listenerName(listener), error), delay);
    std::this_thread::sleep_for(delay);
  }
}

}  // namespace gatehouse::http
