// The route table: registration with its checks, and exact lookup by method and decoded path.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web/context.hpp"

namespace gatehouse::web {

// A chain holds at most this many handlers, middlewares included.
inline constexpr std::size_t MaxChainLength = 62;

struct Route {
  std::string method;
  std::string path;
  Chain chain;
};

class RouteTable {
 public:
  // Enters a route; a failed check (path without a leading "/", empty method, empty chain, a
  // method and path registered before) ends the process with the fatal report. The path is
  // cleaned first ("//" and dot segments resolved, a trailing "/" kept). Prints the route line in
  // debug mode before the route enters the table.
  void add(std::string_view method, std::string_view path, Chain chain);

  // The route whose method and path equal these byte for byte, or null.
  const Route* find(std::string_view method, std::string_view path) const;

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using PathTable = std::unordered_map<std::string, Route, StringHash, std::equal_to<>>;
  struct MethodTable {
    std::string method;
    PathTable routes;
  };

  const MethodTable* tableOf(std::string_view method) const;
  MethodTable& tableFor(std::string_view method);

  std::vector<MethodTable> methods_;  // few methods: a scan beats hashing
};

// The path as the route table keeps it: joined to "/" and cleaned like a file path (repeated
// slashes folded, "." dropped, ".." taking the segment before it), with a trailing "/" kept.
std::string cleanRoutePath(std::string_view path);

}  // namespace gatehouse::web
