// Listen-and-serve: open the listener, start the workers, run the accept loop here.
#include "http/server.hpp"

#include "http/accept_loop.hpp"
#include "http/listener.hpp"
#include "http/workers.hpp"

namespace gatehouse::http {

base::Error listenAndServe(const Server& server) {
  auto listener = openListener(server.address);
  if (!listener) return listener.error();
  if (server.handler == nullptr) return base::Error("http: server without a handler");
  Workers workers(*server.handler, affinityCpuCount());
  return runAcceptLoop(*listener, workers);
}

}  // namespace gatehouse::http
