// Running a prepared template body: evaluation, escaper chains and buffered output.
#pragma once

#include <expected>

#include "tmpl/ast.hpp"
#include "tmpl/error.hpp"
#include "tmpl/sink.hpp"
#include "tmpl/value.hpp"

namespace gatehouse::tmpl {

// Runs `body` with dot = `data`, writing through an 8 KiB coalescing buffer into `out`. On error
// the output produced so far is flushed first, then the error (kind Exec) is returned.
// Exceptions thrown by `out.write` pass through unchanged.
[[nodiscard]] std::expected<void, Error> executeBody(const PreparedBody& body, const Value& data, Sink& out);

}  // namespace gatehouse::tmpl
