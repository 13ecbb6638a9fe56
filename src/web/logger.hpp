// The access logger: first in the default chain, one record per request on standard output.
#pragma once

#include "web/context.hpp"

namespace gatehouse::web {

// The access-log middleware. Decides the colour choice now (TERM and whether standard output is a
// terminal), once for the logger's life. Each request's record is written after the rest of the
// chain returns, in one write to standard output; a failed write is dropped (a broken pipe ends
// the process), and the answer is never touched.
ChainHandler accessLogger();

}  // namespace gatehouse::web
