// The route table: registration checks and messages, the debug route line, lookup.
#include "web/routes.hpp"

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "web/mode.hpp"

namespace gatehouse::web {
namespace {

void checkRoute(std::string_view method, std::string_view path, const Chain& chain) {
  // Engine::handle puts the default middlewares into the chain first, so they count too: with two
  // of them, a route can add at most 60 handlers.
  if (chain.size() > MaxChainLength) base::fatal("too many handlers");
  if (!path.starts_with('/')) base::fatal("path must begin with '/'");
  if (method.empty()) base::fatal("HTTP method can not be empty");
  if (chain.empty()) base::fatal("there must be at least one handler");
}

// The segments of a rooted path with empty and "." segments dropped and each ".." removing the
// segment before it (none above the root).
std::vector<std::string_view> cleanSegments(std::string_view path) {
  // The segments are views into path, whose text must outlive them. "/a//./b/../c" yields "a" and
  // "c": "b" is pushed, then popped by "..".
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment != "..") {
      segments.push_back(segment);
    } else if (!segments.empty()) {
      segments.pop_back();
    }
  }
  return segments;
}

}  // namespace

std::string cleanRoutePath(std::string_view path) {
  std::string out;
  for (std::string_view segment : cleanSegments(path)) {
    out += '/';
    out += segment;
  }
  // "/" and "/.." leave no segments and become "/"; "/a/" keeps its slash, while "/a/b/.." becomes
  // "/a". The single test keeps the root from getting two slashes.
  if (out.empty() || path.ends_with('/')) out += '/';
  return out;
}

void RouteTable::add(std::string_view method, std::string_view path, Chain chain) {
  checkRoute(method, path, chain);
  std::string cleaned = cleanRoutePath(path);
  // back() relies on checkRoute having refused an empty chain; it is the last handler, after any
  // middlewares.
  debugNote("{:<6} {:<25} --> {} ({} handlers)\n", method, cleaned, chain.back().name, chain.size());
  PathTable& routes = tableFor(method).routes;
  if (routes.contains(cleaned)) base::fatal("handlers are already registered for path '" + cleaned + "'");
  // The key needs its own copy, since cleaned is moved into the Route in the same call.
  std::string key = cleaned;
  routes.emplace(std::move(key), Route{std::string(method), std::move(cleaned), std::move(chain)});
}

const Route* RouteTable::find(std::string_view method, std::string_view path) const {
  const MethodTable* table = tableOf(method);
  if (table == nullptr) return nullptr;
  // The path is not cleaned here, so "/a//b" misses the route "/a/b". The transparent hash and
  // comparison look up the view without building a string.
  auto found = table->routes.find(path);
  return found == table->routes.end() ? nullptr : &found->second;
}

const RouteTable::MethodTable* RouteTable::tableOf(std::string_view method) const {
  for (const MethodTable& table : methods_) {
    if (table.method == method) return &table;
  }
  return nullptr;
}

RouteTable::MethodTable& RouteTable::tableFor(std::string_view method) {
  for (MethodTable& table : methods_) {
    if (table.method == method) return table;
  }
  // Adding a method can reallocate the vector, so the reference holds only until the next new
  // method; add uses it at once.
  return methods_.emplace_back(MethodTable{std::string(method), {}});
}

}  // namespace gatehouse::web
