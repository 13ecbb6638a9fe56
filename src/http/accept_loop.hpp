// The accept loop: blocking accepts on the calling thread, back-off on temporary failures.
#pragma once

#include <chrono>

#include "base/error.hpp"
#include "http/listener.hpp"
#include "http/workers.hpp"

namespace gatehouse::http {

// Accepts connections for ever, handing each to the next worker. A temporary failure is logged
// and retried after a delay of 5 ms doubling up to 1 s; any other failure is returned.
[[nodiscard]] base::Error runAcceptLoop(const Listener& listener, Workers& workers);

// Whether an accept(2) failure passes: the process or system is short of something for now, the
// call was interrupted, or the connection failed before it was accepted.
bool isTemporaryAcceptError(int error);

// The next delay of a run of temporary failures: 5 ms after none, then doubled, at most 1 s.
std::chrono::milliseconds nextAcceptDelay(std::chrono::milliseconds previous);

}  // namespace gatehouse::http
