// The listening socket: dual-stack where the system allows it, backlog from the kernel's limit.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace gatehouse::http {

// An open, listening TCP socket; closed when destroyed.
class Listener {
 public:
  Listener(int fd, int family) : fd_(fd), family_(family) {}
  Listener(Listener&& other) noexcept : fd_(other.fd_), family_(other.family_) { other.fd_ = -1; }
  Listener& operator=(Listener&&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  int family() const { return family_; }  // AF_INET6 or AF_INET: the family of accepted sockets

 private:
  int fd_;
  int family_;
};

// Opens a listening socket for "host:port". An empty host or a wildcard host ("0.0.0.0", "::")
// listens on every local address, over IPv6 with IPv4-mapped clients where the system supports
// that, else over IPv4. Fails with "listen tcp ADDRESS: STEP: REASON", e.g. "listen tcp
// 0.0.0.0:8080: bind: address already in use".
[[nodiscard]] std::expected<Listener, base::Error> openListener(std::string_view address);

// Whether an IPv6 socket with IPV6_V6ONLY off can serve IPv4 clients; probed once per process.
bool supportsMappedIpv4();

// The listen backlog: the first line of /proc/sys/net/core/somaxconn, read once per process.
int listenBacklog();

// The backlog for a somaxconn text on a kernel of the given version (pure; for tests):
// 128 when the text holds no number or 0; values above 65535 cut on kernels before 4.1.
int backlogFromSomaxconn(std::string_view text, int kernelMajor, int kernelMinor);

}  // namespace gatehouse::http
