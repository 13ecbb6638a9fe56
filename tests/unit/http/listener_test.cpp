// The listening socket: backlog from somaxconn, dual-stack wildcard, and its error texts.
#include "http/listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace gatehouse::http {
namespace {

// Text that yields no positive number falls back to 128, while trailing characters such as a
// newline are ignored.
TEST(ListenBacklog, FromSomaxconn) {
  struct Row {
    const char* text;
    int major, minor;
    int backlog;
  };
  // Major and minor count together: 3.19 is older than 4.1 although 19 is above 1, so 70000 is cut
  // to 65535 there, but 4.1 keeps it.
  const Row rows[] = {
      {"4096", 6, 1, 4096},
      {"4096\n", 6, 1, 4096},
      {"", 6, 1, 128},            // unreadable or empty
      {"0", 6, 1, 128},           // zero means unset
      {"many", 6, 1, 128},        // no number
      {" 12 x", 6, 1, 12},       // the leading number counts
      {"70000", 6, 1, 70000},
      {"70000", 4, 1, 70000},
      {"70000", 4, 0, 65535},     // kernels before 4.1 keep the backlog in 16 bits
      {"70000", 3, 19, 65535},
      {"65535", 3, 10, 65535},
  };
  for (const Row& row : rows)
    EXPECT_EQ(backlogFromSomaxconn(row.text, row.major, row.minor), row.backlog) << row.text << " " << row.major;
}

TEST(Listener, PortInUseNamesOperationAddressStepAndReason) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  // The port stays zero, so the kernel picks a free one and the test cannot collide with another
  // program.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening keeps the address taken even against a second socket that sets SO_REUSEADDR.
  ASSERT_EQ(::listen(taken, 1), 0);
  // Reads back the port the kernel chose, which the expected message must name.
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string where = fmt::format("127.0.0.1:{}", ntohs(address.sin_port));

  auto listener = openListener(where);
  ASSERT_FALSE(listener.has_value());
  EXPECT_EQ(listener.error().message, "listen tcp " + where + ": bind: address already in use");
  ::close(taken);

  // An address that cannot be parsed fails before any system call step, so the text names none.
  EXPECT_EQ(openListener("no-port").error().message, "listen tcp no-port: invalid address");
}

TEST(Listener, WildcardIsDualStackWhereSupported) {
  // An empty host means the wildcard address, and port 0 again lets the kernel choose.
  auto listener = openListener(":0");
  ASSERT_TRUE(listener.has_value()) << listener.error().message;
  // The expected family depends on the machine: one IPv6 socket serves both families only where
  // mapped IPv4 addresses work.
  EXPECT_EQ(listener->family(), supportsMappedIpv4() ? AF_INET6 : AF_INET);
}

}  // namespace
}  // namespace gatehouse::http
