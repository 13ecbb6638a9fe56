// Building a template set from the files that a pattern selects on disk.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/error.hpp"
#include "tmpl/set.hpp"

namespace gatehouse::tmpl {

// The paths that `pattern` selects, relative to the working directory, in loading order. The
// pattern's elements are literal names or `*` (a run of stars acts as one `*`, matching any name
// of one path element, dot names included); every element but the last must name a directory
// (links followed): entries that are not, that dangle or that cannot be opened are skipped.
// Entries are sorted byte by byte within each directory, so the order is by first-level name,
// then by second-level name. A pattern that selects nothing yields an empty list.
[[nodiscard]] std::vector<std::string> selectFiles(std::string_view pattern);

// Reads every selected file in order and parses it into a fresh set under its base name. The
// first failure ends loading: "template: pattern matches no files: `PATTERN`", "open PATH: REASON",
// "read PATH: is a directory", or the parse error.
[[nodiscard]] std::expected<std::shared_ptr<Set>, Error> loadPattern(std::string_view pattern);

}  // namespace gatehouse::tmpl
