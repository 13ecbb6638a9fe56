// The run-time name of a handler function, as the route lines show it.
#pragma once

#include <string>

#include "web/context.hpp"

namespace gatehouse::web {

using HandlerFunction = void (*)(Context&);

// The function's qualified name from the binary's symbol table, e.g. "gatehouse::serveHealth";
// its address in hex when the symbol table does not know it.
std::string handlerName(HandlerFunction function);

// A chain entry for a plain function, named by handlerName.
ChainHandler namedHandler(HandlerFunction function);

}  // namespace gatehouse::web
