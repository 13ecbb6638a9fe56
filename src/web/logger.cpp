// The access logger middleware: times the rest of the chain, then writes the request's record.
#include "web/logger.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/output.hpp"
#include "web/detail/access_record.hpp"
#include "web/detail/log_colours.hpp"

namespace gatehouse::web {
namespace {

// A buffer kept per worker thread so a record costs no allocation once warmed up; one grown by a
// huge path is given back rather than held for the life of the thread.
constexpr std::size_t MaxKeptBufferCapacity = 16 * 1024;

void writeRecord(const detail::AccessRecord& record, bool colours) {
  thread_local std::string buffer;
  buffer.clear();
  detail::appendAccessRecord(buffer, record, colours);
  // Any failure but a broken pipe (which ends the process inside) is dropped: the log never
  // changes the answer.
  (void)base::writeStdout(buffer);
  if (buffer.capacity() > MaxKeptBufferCapacity) std::string().swap(buffer);
}

void logRequest(Context& c, bool colours) {
  const http::Request& request = c.request();
  const base::MonotonicTime start = base::monotonicNow();
  const std::string_view path = request.path;
  const std::string_view rawQuery = request.rawQuery;

  c.next();

  const base::MonotonicTime end = base::monotonicNow();
  const base::WallTime endTime = base::wallNow();
  writeRecord({.endTime = endTime,
               .latency = end - start,
               .status = c.status(),
               .peer = request.peer,
               .method = request.method,
               .path = path,
               .rawQuery = rawQuery,
               .errors = c.errors()},
              colours);
}

}  // namespace

ChainHandler accessLogger() {
  const bool colours = detail::shouldColourStdout();
  return {[colours](Context& c) { logRequest(c, colours); }, "gatehouse::web::accessLogger"};
}

}  // namespace gatehouse::web
