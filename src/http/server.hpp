// The HTTP/1.x server: listen on a TCP address and serve every connection with one handler.
#pragma once

#include <string>

#include "base/error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace gatehouse::http {

// The one handler of a server; runs on the connection's task, one request at a time per connection.
// An exception that escapes it is reported on standard error and the connection is closed.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void serve(const Request& request, ResponseWriter& response) = 0;
};

struct Server {
  std::string address;  // "host:port", e.g. "0.0.0.0:8080"
  Handler* handler = nullptr;
};

// Opens the listening socket and runs the accept loop on the calling thread. Returns only when
// serving has ended, always with the error that ended it ("listen tcp 0.0.0.0:8080: bind: address
// already in use", or the accept failure that is not temporary).
[[nodiscard]] base::Error listenAndServe(const Server& server);

}  // namespace gatehouse::http
