// Opening the listening socket.
#include "http/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "http/connection_error.hpp"

namespace gatehouse::http {
namespace {

// Turns a textual address into a bound, listening TCP socket owned by a Listener. openListener
// parses the text, picks the address family, then creates the socket, sets its options, binds and
// listens; the first step that fails ends the call with an error naming it. A wildcard host gets
// an IPv6 socket that also takes IPv4 clients if the system allows that, else a plain IPv4 one.
// The probe for this and the backlog are worked out once per process and reused.
struct ListenAddress {
  std::optional<in_addr> v4;    // a specific IPv4 address
  std::optional<in6_addr> v6;   // a specific IPv6 address
  std::uint16_t port = 0;
  bool wildcard() const { return !v4 && !v6; }
};

std::string systemReason(int error) {
  // With an empty call name the text starts with ": ", and substr(2) drops those two characters.
  return SyscallError{"", std::error_code(error, std::system_category())}.text().substr(2);
}

// "host:port", "[v6]:port" or ":port"; a wildcard host leaves both addresses empty.
std::optional<ListenAddress> parseListenAddress(std::string_view text) {
  // The last colon is the separator, so "[::1]:8080" splits into "[::1]" and "8080".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  const std::string_view portText = text.substr(colon + 1);
  ListenAddress result;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The whole port text must be a number: "80a" stops early, an empty port fails to parse, and
  // 70000 fits `unsigned` but not a port.
  if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535) return std::nullopt;
  result.port = static_cast<std::uint16_t>(port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  in6_addr v6{};
  if (host.empty()) return result;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if (v4.s_addr != htonl(INADDR_ANY)) result.v4 = v4;
    return result;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_UNSPECIFIED(&v6)) result.v6 = v6;
    return result;
  }
  return std::nullopt;
}

bool probeMappedIpv4() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int off = 0;
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &loopback.sin6_addr);
  // Port 0 lets the kernel pick a free port, so the probe cannot clash with a running server.
  const bool ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
                  ::bind(fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  ::close(fd);
  return ok;
}

std::string readFirstLine(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[64];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return {};
  std::string_view text(buffer, static_cast<std::size_t>(n));
  return std::string(text.substr(0, text.find('\n')));
}

// A failed call gives 0.0, which backlogFromSomaxconn treats as an old kernel. A release such as
// "5.15.0-91" gives 5 and 15.
std::pair<int, int> kernelVersion() {
  utsname name{};
  if (::uname(&name) != 0) return {0, 0};
  int major = 0, minor = 0;
  std::sscanf(name.release, "%d.%d", &major, &minor);
  return {major, minor};
}

}  // namespace

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int backlogFromSomaxconn(std::string_view text, int kernelMajor, int kernelMinor) {
  constexpr int Fallback = 128;
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t value = 0;
  // Empty text, as readFirstLine returns on failure, ends here too, as does a number too large for
  // 64 bits.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc() || value == 0)
    return Fallback;  // no number, or 0
  // Before Linux 4.1 the backlog was kept in 16 bits, so larger values wrapped around.
  const bool oldKernel = kernelMajor < 4 || (kernelMajor == 4 && kernelMinor < 1);
  // In 16 bits, 65536 would become 0.
  if (oldKernel && value > 65535) return 65535;
  if (value > static_cast<std::uint64_t>(INT32_MAX)) return INT32_MAX;
  return static_cast<int>(value);
}

int listenBacklog() {
  // Computed on the first call; later changes to the system setting are not seen until a restart.
  static const int backlog = [] {
    const auto [major, minor] = kernelVersion();
    return backlogFromSomaxconn(readFirstLine("/proc/sys/net/core/somaxconn"), major, minor);
  }();
  return backlog;
}

bool supportsMappedIpv4() {
  static const bool supported = probeMappedIpv4();
  return supported;
}

std::expected<Listener, base::Error> openListener(std::string_view address) {
  auto fail = [&](std::string_view step, int error) {
    return std::unexpected(base::Error(fmt::format("listen tcp {}: {}: {}", address, step, systemReason(error))));
  };
  const std::optional<ListenAddress> parsed = parseListenAddress(address);
  if (!parsed) return std::unexpected(base::Error(fmt::format("listen tcp {}: invalid address", address)));

  const bool useV6 = parsed->v6 || (parsed->wildcard() && supportsMappedIpv4());
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (useV6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(parsed->port);
    sa->sin6_addr = parsed->v6 ? *parsed->v6 : in6addr_any;
    length = sizeof(sockaddr_in6);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(parsed->port);
    sa->sin_addr.s_addr = parsed->v4 ? parsed->v4->s_addr : htonl(INADDR_ANY);
    length = sizeof(sockaddr_in);
  }
  const int family = useV6 ? AF_INET6 : AF_INET;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", errno);
  // Ownership passes here, so the error returns below close the descriptor. `errno` is read as an
  // argument of `fail`, before that close can change it.
  Listener listener(fd, family);
  int on = 1, off = 0;
  // This has to come before bind, since Linux refuses to change the option on a bound socket.
  if (useV6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return fail("setsockopt", errno);
  // Lets a restarted server bind while connections of the previous run are still in TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail("setsockopt", errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) return fail("bind", errno);
  if (::listen(fd, listenBacklog()) != 0) return fail("listen", errno);
  return listener;
}

}  // namespace gatehouse::http
