// The parser: tokens of one template file to named bodies, with the definition rules of one file.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/ast.hpp"
#include "tmpl/error.hpp"

namespace gatehouse::tmpl {

struct ParsedTemplate {
  std::string name;
  ast::List body;
  bool empty;  // the body holds only white-space text (comments leave nothing)
};

// The bodies one file yields: one per define/block, in the order their {{end}} was reached, and the
// file's own body under `file`, at the position of the name's first appearance. Each name appears
// once: within one file an empty body never displaces one with content, and a second body with
// content is the error "template: multiple definition of template %q".
struct ParseResult {
  std::vector<ParsedTemplate> templates;
};

// Parses `text` as the template file `file`. Errors read "template: FILE:LINE: REASON".
[[nodiscard]] std::expected<ParseResult, Error> parseFile(std::string_view file, std::string_view text);

// True when every node of `body` is text made only of white space.
[[nodiscard]] bool isEmptyBody(const ast::List& body);

}  // namespace gatehouse::tmpl
