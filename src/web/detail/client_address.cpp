// Client address text, formatted by hand so the zero-run rules are exactly ours.
#include "web/detail/client_address.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/hex.hpp"

namespace gatehouse::web::detail {
namespace {

// Writes 0..255 without leading zeros at `at`; returns the end.
char* putDecimalByte(char* at, unsigned value) {
  if (value >= 100) *at++ = static_cast<char>('0' + value / 100);
  if (value >= 10) *at++ = static_cast<char>('0' + value / 10 % 10);
  *at++ = static_cast<char>('0' + value % 10);
  return at;
}

void appendDotted(std::string& out, const unsigned char* bytes) {
  char text[16];  // "255.255.255.255"
  char* end = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *end++ = '.';
    end = putDecimalByte(end, bytes[i]);
  }
  out.append(text, end);
}

void appendHexGroup(std::string& out, std::uint16_t group) {
  char text[4];
  char* end = text;
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (group >> shift) & 0xF;
    started = started || digit != 0 || shift == 0;
    if (started) *end++ = base::LowerHexDigits[digit];
  }
  out.append(text, end);
}

// The first group and length of the longest run of zero groups, the leftmost of equal runs; a
// length below 2 means no run is compressed, since "::" must stand for at least two groups.
struct ZeroRun {
  std::size_t start = 0;
  std::size_t length = 0;
};

ZeroRun longestZeroRun(const std::array<std::uint16_t, 8>& groups) {
  ZeroRun best, current;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i] != 0) {
      current.length = 0;
      continue;
    }
    if (current.length == 0) current.start = i;
    ++current.length;
    if (current.length > best.length) best = current;
  }
  return best;
}

// Appends groups [from, to) separated by colons.
void appendGroups(std::string& out, const std::array<std::uint16_t, 8>& groups, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ':';
    appendHexGroup(out, groups[i]);
  }
}

void appendIpv6(std::string& out, const boost::asio::ip::address_v6::bytes_type& bytes) {
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  const ZeroRun run = longestZeroRun(groups);
  if (run.length < 2) {
    appendGroups(out, groups, 0, groups.size());
    return;
  }
  appendGroups(out, groups, 0, run.start);
  out += "::";
  appendGroups(out, groups, run.start + run.length, groups.size());
}

}  // namespace

void appendClientAddress(std::string& out, const boost::asio::ip::tcp::endpoint& peer) {
  const boost::asio::ip::address address = peer.address();
  if (address.is_v4()) {
    appendDotted(out, address.to_v4().to_bytes().data());
    return;
  }
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.scope_id() != 0) return;
  const auto bytes = v6.to_bytes();
  if (v6.is_v4_mapped()) {
    appendDotted(out, bytes.data() + 12);
    return;
  }
  appendIpv6(out, bytes);
}

}  // namespace gatehouse::web::detail
