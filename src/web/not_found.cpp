// The not-found answer, written after the default chain has run.
#include "web/not_found.hpp"

#include "http/connection_error.hpp"
#include "web/mode.hpp"

namespace gatehouse::web {

void answerNotFound(Context& context) {
  constexpr int NotFound = 404;
  context.setStatus(NotFound);
  context.next();
  if (context.committed()) return;
  if (context.status() != NotFound) {
    try {
      context.commit();
    } catch (const http::ConnectionError&) {
      // The client has gone; the server closes the connection.
    }
    return;
  }
  context.headers().set("Content-Type", "text/plain");
  try {
    context.write("404 page not found");
  } catch (const http::ConnectionError& error) {
    debugNote("cannot write message to writer during serve error: {}", error.message());
  }
}

}  // namespace gatehouse::web
