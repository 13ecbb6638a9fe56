// The built-in functions that templates may call (the only functions there are).
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tmpl/ast.hpp"
#include "tmpl/value.hpp"

namespace gatehouse::tmpl {

[[nodiscard]] std::optional<ast::Builtin> findBuiltin(std::string_view name);
[[nodiscard]] std::string_view builtinSpelling(ast::Builtin builtin);

// Calls a built-in with its evaluated arguments. The error is the whole message after the node
// ("error calling index: index out of range: 5", "wrong number of args for not: want 1 got 2").
// `and` and `or` are evaluated lazily by the executor; called here they see all arguments.
[[nodiscard]] std::expected<Value, std::string> callBuiltin(ast::Builtin builtin, std::span<const Value> args);

// The arity check alone, so the executor can report it before evaluating lazy arguments.
[[nodiscard]] std::optional<std::string> checkArity(ast::Builtin builtin, std::size_t count);

void appendJsEscaped(std::string& out, std::string_view text);  // the `js` built-in

// `print` and `println` joining rules.
void appendPrint(std::string& out, std::span<const Value> args);
void appendPrintln(std::string& out, std::span<const Value> args);

}  // namespace gatehouse::tmpl
