// The recovery middleware: catches what the rest of the chain raises, reports it, answers for it.
#include "web/recovery.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include <boost/context/detail/exception.hpp>

#include "base/clock.hpp"
#include "base/failure.hpp"
#include "base/stacktrace.hpp"
#include "base/throw_trace.hpp"
#include "http/connection_error.hpp"
#include "web/detail/failure_report.hpp"
#include "web/detail/request_dump.hpp"
#include "web/detail/trace_format.hpp"
#include "web/mode.hpp"

namespace gatehouse::web {
namespace {

// What recovery needs to know of a caught exception.
struct CaughtFailure {
  std::string message;
  bool brokenConnection = false;
  base::StackTrace trace;  // where it was raised, innermost first; empty when not known
};

// The client went away: the first system-call error inside the connection error says so.
bool isBrokenConnection(const http::ConnectionError& error) {
  std::string text = error.cause().text();
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.contains("broken pipe") || text.contains("connection reset by peer");
}

// The stack recorded at the throw of the exception `e` that is being handled.
base::StackTrace traceAtThrow(const std::exception& e) {
  return base::thrownTrace(dynamic_cast<const void*>(&e), typeid(e));
}

// Describes the exception being handled; only a connection error itself counts as a broken
// connection, not a failure that merely carries its text. Call only from inside a handler.
CaughtFailure describeCaughtFailure() {
  try {
    throw;
  } catch (const http::ConnectionError& e) {
    return {e.message(), isBrokenConnection(e), traceAtThrow(e)};
  } catch (const base::Failure& e) {
    // The record of the throw starts at the raising function itself; the failure's own capture,
    // taken in its constructor, serves when the throw was not recorded on this thread.
    base::StackTrace atThrow = traceAtThrow(e);
    return {e.message(), false, atThrow.pcs.empty() ? e.trace() : std::move(atThrow)};
  } catch (const std::exception& e) {
    return {e.what(), false, traceAtThrow(e)};
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return {"unknown exception", false, {}};
    return {"exception of type " + base::demangle(type->name()), false, base::thrownTrace(nullptr, *type)};
  }
}

std::string maskedDump(const Context& c) { return detail::maskCredentials(detail::requestDump(c.request())); }

void report(const CaughtFailure& failure, const Context& c, detail::ReportWriter& writer) {
  if (failure.brokenConnection) {
    writer.write(detail::brokenConnectionMessage(failure.message, maskedDump(c)));
    return;
  }
  const std::string trace = detail::formatTrace(base::symbolize(failure.trace));
  std::optional<std::string> dump;
  if (isDebugging()) dump = maskedDump(c);
  const std::string catchTime = base::localStamp(base::wallNow(), base::StampStyle::AccessLog);
  writer.write(detail::failureMessage(catchTime, dump, failure.message, trace));
}

void answer(const CaughtFailure& failure, Context& c) {
  if (failure.brokenConnection) {
    // Nothing more can reach the client; the access log tells the operator what happened.
    c.recordError({RecordedError::Kind::Private, failure.message});
    c.abort();
    return;
  }
  // After the commit this only records 500 for the access log (and notes it in debug mode); the
  // client keeps the status and the part of the body it already has.
  c.setStatus(500);
  c.commit();
  c.abort();
}

void recoverFrom(Context& c, detail::ReportWriter& writer) {
  try {
    c.next();
  } catch (const boost::context::detail::forced_unwind&) {
    throw;  // a coroutine stack being torn down, not a failure of the request
  } catch (const abi::__forced_unwind&) {
    throw;  // thread cancellation must reach the thread's start
  } catch (...) {
    const CaughtFailure failure = describeCaughtFailure();
    try {
      report(failure, c, writer);
    } catch (...) {
      // A report that cannot be made (memory exhausted) must not cost the client its answer.
    }
    answer(failure, c);
  }
}

}  // namespace

ChainHandler recovery() {
  auto writer = std::make_shared<detail::ReportWriter>();
  return {[writer](Context& c) { recoverFrom(c, *writer); }, "gatehouse::web::recovery"};
}

}  // namespace gatehouse::web
