// The access logger: first in the default chain, one record per request on standard output.
#pragma once

#include "web/context.hpp"

namespace gatehouse::web {

// Decides the colour choice now (TERM and whether standard output is a terminal), once.
ChainHandler accessLogger();

}  // namespace gatehouse::web
