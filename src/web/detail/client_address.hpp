// The access log's client address: the TCP peer's IP address as text, never a request header.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace gatehouse::web::detail {

// Appends the peer's address without port or brackets: IPv4 and IPv4-mapped IPv6 in dotted
// decimal; other IPv6 as eight lower-case hex groups with the longest run of two or more zero
// groups (the leftmost of equal runs) written "::" (RFC 5952, section 4). Appends nothing for a
// peer that carries an IPv6 zone, since no plain IP address names it.
void appendClientAddress(std::string& out, const boost::asio::ip::tcp::endpoint& peer);

}  // namespace gatehouse::web::detail
