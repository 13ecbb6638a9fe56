// The failure's constructor, out of line so that its stack capture can leave out exactly its own frame.
#include "base/failure.hpp"

#include <utility>

namespace gatehouse::base {

// Were it inlined into the raising function, leaving out one frame would drop the raiser instead.
[[gnu::noinline]] Failure::Failure(std::string message)
    : message_(std::move(message)), trace_(StackTrace::capture(1)) {}

}  // namespace gatehouse::base
