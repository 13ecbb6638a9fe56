// Handler names from the symbol table (libbacktrace), demangled, without the parameter list.
#include "web/handler_name.hpp"

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <backtrace.h>
#include <fmt/format.h>

namespace gatehouse::web {
namespace {

void ignoreError(void*, const char*, int) {}

backtrace_state* symbolState() {
  // Made once and kept: libbacktrace states cannot be freed.
  static backtrace_state* state = backtrace_create_state(nullptr, /*threaded=*/1, ignoreError, nullptr);
  return state;
}

void keepSymbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  if (symbol != nullptr) *static_cast<std::string*>(data) = symbol;
}

std::string demangled(const std::string& symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                    &std::free);
  return status == 0 && text ? std::string(text.get()) : symbol;
}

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
  std::string symbol;
  if (backtrace_state* state = symbolState()) backtrace_syminfo(state, address, keepSymbol, ignoreError, &symbol);
  if (symbol.empty()) return fmt::format("{:#x}", address);
  return withoutParameters(demangled(symbol));
}

ChainHandler namedHandler(HandlerFunction function) { return {function, handlerName(function)}; }

}  // namespace gatehouse::web
