// Texts of the HTTP server's diagnostic lines.
#include "http/server_log.hpp"

#include <gtest/gtest.h>

namespace gatehouse::http {
namespace {

// Compares formatEndpoint's text with exact strings: IPv4 prints plain, an IPv4-mapped IPv6
// address prints as the IPv4 address inside it, and ::1 gets brackets that keep its colons apart
// from the port.
TEST(ServerLog, EndpointsPrintLikeAddresses) {
  using boost::asio::ip::make_address;
  using boost::asio::ip::tcp;
  EXPECT_EQ(formatEndpoint(tcp::endpoint(make_address("127.0.0.1"), 5555)), "127.0.0.1:5555");
  EXPECT_EQ(formatEndpoint(tcp::endpoint(make_address("::ffff:10.0.0.1"), 80)), "10.0.0.1:80");
  EXPECT_EQ(formatEndpoint(tcp::endpoint(make_address("::1"), 8080)), "[::1]:8080");
}

}  // namespace
}  // namespace gatehouse::http
