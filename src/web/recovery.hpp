// The recovery middleware: second in the default chain, turns failures into reports and answers.
#pragma once

#include "web/context.hpp"

namespace gatehouse::web {

// Runs the rest of the chain and catches whatever it raises: reports it on standard error (the
// variant chosen by the run mode) and answers 500, or, for a client connection that broke, records
// the error for the access log and answers nothing. The report writer is made now and shared by
// every request.
ChainHandler recovery();

}  // namespace gatehouse::web
