// Client address text: IPv4, mapped IPv4, compressed IPv6 with its tie rules, and zones.
#include "web/detail/client_address.hpp"

#include <string>

#include <gtest/gtest.h>

namespace gatehouse::web::detail {
namespace {

namespace ip = boost::asio::ip;

std::string addressText(const ip::address& address) {
  std::string out;
  appendClientAddress(out, ip::tcp::endpoint(address, 54321));
  return out;
}

// Builds an IPv6 address from its eight groups, so rows show the zero runs plainly.
ip::address_v6 groups(std::initializer_list<unsigned> values, unsigned long scope = 0) {
  ip::address_v6::bytes_type bytes{};
  std::size_t i = 0;
  for (const unsigned value : values) {
    bytes[i++] = static_cast<unsigned char>(value >> 8);
    bytes[i++] = static_cast<unsigned char>(value & 0xFF);
  }
  return ip::address_v6(bytes, scope);
}

TEST(ClientAddress, Ipv4) {
  EXPECT_EQ(addressText(ip::make_address_v4("10.0.0.7")), "10.0.0.7");
  EXPECT_EQ(addressText(ip::make_address_v4("0.0.0.0")), "0.0.0.0");
  EXPECT_EQ(addressText(ip::make_address_v4("255.255.255.255")), "255.255.255.255");
  EXPECT_EQ(addressText(ip::make_address_v4("127.0.10.100")), "127.0.10.100");
}

TEST(ClientAddress, Ipv6) {
  struct Row {
    ip::address_v6 address;
    const char* want;
  };
  const Row rows[] = {
      {groups({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "192.0.2.1"},  // mapped IPv4 on the wildcard socket
      {groups({0, 0, 0, 0, 0, 0xffff, 0x7f00, 0x0001}), "127.0.0.1"},
      {groups({0, 0, 0, 0, 0, 0xffff, 0, 0}), "0.0.0.0"},
      {groups({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {groups({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {groups({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},     // equal runs: the leftmost
      {groups({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},             // the longer run wins
      {groups({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},  // a lone zero group stays
      {groups({0, 1, 0, 1, 0, 1, 0, 1}), "0:1:0:1:0:1:0:1"},
      {groups({0, 0, 1, 0, 0, 1, 0, 0}), "::1:0:0:1:0:0"},
      {groups({0x2001, 0x0db8, 0x00a0, 0x0b00, 0, 0, 0, 0x0c}), "2001:db8:a0:b00::c"},  // no leading zeros
      {groups({0xABCD, 0xEF01, 0x2345, 0x6789, 0xABCD, 0xEF01, 0x2345, 0x6789}),
       "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},                           // lower case
      {groups({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},            // IPv4-compatible is not mapped
      {groups({0x64, 0xff9b, 0, 0, 0, 0, 0xc000, 0x0201}), "64:ff9b::c000:201"},
      {groups({0xfe80, 0, 0, 0, 0, 0, 0, 1}), "fe80::1"},
      {groups({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 2), ""},                       // a zone: no plain address
  };
  for (const Row& row : rows) EXPECT_EQ(addressText(row.address), row.want) << row.address.to_string();
}

}  // namespace
}  // namespace gatehouse::web::detail
