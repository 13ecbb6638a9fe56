// Handler names from the symbol table, demangled, without the parameter list.
#include "web/handler_name.hpp"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "base/stacktrace.hpp"

namespace gatehouse::web {
namespace {

// "ns::f(ns::Context&)" -> "ns::f": cuts the parameter list that closes the name.
std::string withoutParameters(std::string name) {
  if (!name.ends_with(')')) return name;
  int depth = 0;
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == ')') ++depth;
    if (name[i] == '(' && --depth == 0) return name.substr(0, i);
  }
  return name;
}

}  // namespace

std::string handlerName(HandlerFunction function) {
  auto address = reinterpret_cast<std::uintptr_t>(function);
  std::string name = base::functionNameAt(address);
  if (name.empty()) return fmt::format("{:#x}", address);
  return withoutParameters(std::move(name));
}

ChainHandler namedHandler(HandlerFunction function) { return {function, handlerName(function)}; }

}  // namespace gatehouse::web
