// The HTTP server's diagnostic lines on standard error, each prefixed by the local date and time.
#pragma once

#include <chrono>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "base/stacktrace.hpp"

namespace gatehouse::http {

// Writes "YYYY/MM/DD hh:mm:ss " + text to standard error in one write, adding "\n" when missing.
void logServerLine(std::string_view text);

// "http: Accept error: <error>; retrying in 5ms".
void logAcceptRetry(std::string_view error, std::chrono::milliseconds delay);

// The warning after an answered request whose raw query holds a ";".
void logQuerySemicolon();

// "http: failure serving ADDR:PORT: <what>" and then the call-stack trace (at most 65,536 bytes).
void logHandlerFailure(const boost::asio::ip::tcp::endpoint& peer, std::string_view what,
                       const base::StackTrace& trace);

// A delay as Go-style duration text: "5ms", "640ms", "1s".
std::string formatRetryDelay(std::chrono::milliseconds delay);

// "127.0.0.1:8080" or "[::1]:8080"; an IPv4-mapped IPv6 address is shown as IPv4.
std::string formatEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace gatehouse::http
