// Test helper: feeds a request head to parseHead whole, split in two at every offset, and byte by byte.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "guarded_bytes.hpp"
#include "http/head.hpp"

namespace gatehouse::http::testutil {

// The result of one feeding; the views of `parse` and `fields` point into `buffer`.
struct FedHead {
  HeadParse parse;
  std::vector<Field> fields;
  std::unique_ptr<GuardedBytes> buffer;
};

// Feeds `input` as a connection would receive it: after each read the bytes so far sit at the
// end of a guarded buffer and parseHead is called again, told how much it saw before, until it
// says something other than Incomplete. `ends` are the buffer sizes after each read.
inline FedHead feedHead(std::string_view input, const std::vector<std::size_t>& ends, std::size_t strayLineEnds) {
  FedHead fed;
  std::size_t seen = 0;
  for (std::size_t end : ends) {
    fed.buffer = std::make_unique<GuardedBytes>(input.substr(0, end));
    fed.parse = parseHead(fed.buffer->view(), seen, strayLineEnds, fed.fields);
    if (fed.parse.kind != HeadParseKind::Incomplete) break;
    seen = end;
  }
  return fed;
}

// The read patterns every incremental-parser test goes through: whole, every split in two, one
// byte at a time. `name` says which pattern, for failure messages.
inline void forEachReadPattern(std::size_t size,
                               const std::function<void(const std::string& name, const std::vector<std::size_t>&)>& run) {
  run("whole", {size});
  for (std::size_t cut = 1; cut < size; ++cut) run("split at " + std::to_string(cut), {cut, size});
  std::vector<std::size_t> bytes;
  for (std::size_t end = 1; end <= size; ++end) bytes.push_back(end);
  if (size > 1) run("byte by byte", bytes);
}

}  // namespace gatehouse::http::testutil
