// Bounds of the template engine: every recursion is bounded so that small coroutine stacks suffice.
#pragma once

#include <cstddef>

namespace gatehouse::tmpl {

// Control structures, define/block bodies and parentheses nested within one body.
inline constexpr int kMaxNesting = 100;

// Template calls, if/with/range bodies and parenthesized pipelines the executor (and the
// escaper) may have entered at once.
inline constexpr int kMaxDepth = 300;

// The executor coalesces output into chunks of this size before handing them to the sink.
inline constexpr std::size_t kOutputBufferSize = 8 * 1024;

// Source text of a node in an execution error is cut to this many bytes (then "..." follows).
inline constexpr std::size_t kErrorNodeTextLimit = 20;

}  // namespace gatehouse::tmpl
