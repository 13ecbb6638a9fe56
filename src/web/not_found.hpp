// The web application's own answer to a request that matches no route and is not redirected.
#pragma once

#include "web/context.hpp"

namespace gatehouse::web {

// Records 404, runs the context's chain (the default middlewares) and then, unless the chain
// answered or changed the status, writes "404 page not found" as text/plain. A body that cannot
// be written ends the request with a debug note.
void answerNotFound(Context& context);

}  // namespace gatehouse::web
