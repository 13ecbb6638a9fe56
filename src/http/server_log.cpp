// Formatting and writing the HTTP server's diagnostic lines.
#include "http/server_log.hpp"

#include <string>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/output.hpp"
#include "http/limits.hpp"

namespace gatehouse::http {

// Builds the HTTP server's diagnostic messages and writes them to standard error. Each logging
// function formats its text and passes it to logServerLine, which puts a local time stamp in front
// and makes sure a line end follows. The format helpers turn delays and peer endpoints into short
// readable text.
void logServerLine(std::string_view text) {
  std::string line;
  line.reserve(32 + text.size());
  base::appendLocalStamp(line, base::wallNow(), base::StampStyle::LogPrefix);
  line += ' ';
  line += text;
  if (line.back() != '\n') line += '\n';
  base::writeStderr(line);
}

std::string formatRetryDelay(std::chrono::milliseconds delay) {
  const auto ms = delay.count();
  // Only whole seconds take the short form: 1000 gives "1s", while 1500 gives "1500ms" and 0 gives
  // "0ms".
  if (ms != 0 && ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  return fmt::format("{}ms", ms);
}

void logAcceptRetry(std::string_view error, std::chrono::milliseconds delay) {
  logServerLine(fmt::format("http: Accept error: {}; retrying in {}", error, formatRetryDelay(delay)));
}

void logQuerySemicolon() {
  logServerLine(
      "http: URL query contains semicolon, which is no longer a supported separator; parts of the "
      "query may be stripped when parsed; see README.md#semicolons-in-queries");
}

void logHandlerFailure(const boost::asio::ip::tcp::endpoint& peer, std::string_view what,
                       const base::StackTrace& trace) {
  std::string stack = base::formatPlain(base::symbolize(trace));
  if (stack.size() > FailureTraceLimit) {
    // Cut at a line end inside the bound, so the trace never ends in half a frame.
    const std::size_t cut = stack.rfind('\n', FailureTraceLimit - 1);
    // The search starts one short of the limit so that the line end it keeps still fits; with no
    // line end found, the cut falls exactly at the limit.
    stack.resize(cut == std::string::npos ? FailureTraceLimit : cut + 1);
  }
  logServerLine(fmt::format("http: failure serving {}: {}\n{}", formatEndpoint(peer), what, stack));
}

std::string formatEndpoint(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  // IPv4 clients of a dual-stack socket arrive as mapped IPv6 addresses; they are shown in plain
  // IPv4 form.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    const auto v4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return fmt::format("{}:{}", v4.to_string(), endpoint.port());
  }
  // The brackets keep the port apart from the colons inside the address.
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

}  // namespace gatehouse::http
