// What the HTTP server hands to its handler for each well-formed request.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace gatehouse::http {

struct Version {
  int major = 1;
  int minor = 1;
  friend bool operator==(Version, Version) = default;
};

// HTTP/1.1 and later (a 1.9 request is served as 1.1) get persistent connections, Host checks and chunking.
constexpr bool isAtLeastHttp11(Version v) { return v.major > 1 || (v.major == 1 && v.minor >= 1); }

// A header field with its canonical name ("Content-Type"); the value as received, blanks trimmed.
struct Field {
  std::string_view name;
  std::string_view value;
};

// The request body: ends after the declared length or the last chunk; empty when neither declared.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to out.size() bytes; returns 0 at the end of the body. Throws on a read failure.
  virtual std::size_t read(std::span<char> out) = 0;
};

// Views into the connection's buffers, valid until the handler returns.
struct Request {
  std::string_view method;    // as received, case kept
  std::string_view target;    // the request target exactly as received
  std::string_view path;      // the target's path, percent-decoded
  std::string_view rawQuery;  // after the first "?", not decoded; empty without one
  bool hasQuery = false;      // the target holds a "?" (possibly with nothing after it)
  Version version;
  bool hasHost = false;       // a "Host" field was sent (it is not among `fields`)
  std::string_view host;
  std::vector<Field>* fields = nullptr;  // in received order, "Host" taken out
  boost::asio::ip::tcp::endpoint peer;
  boost::asio::ip::tcp::endpoint local;
  BodyReader* body = nullptr;

  std::span<const Field> headerFields() const { return fields ? std::span<const Field>(*fields) : std::span<const Field>(); }
};

}  // namespace gatehouse::http
