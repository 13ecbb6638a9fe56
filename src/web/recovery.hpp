// The recovery middleware: second in the default chain, turns failures into reports and answers.
#pragma once

#include "web/context.hpp"

namespace gatehouse::web {

// Reports on standard error; the report writer is made now.
ChainHandler recovery();

}  // namespace gatehouse::web
