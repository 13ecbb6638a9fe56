// Preparation of templates for contextual escaping: per-context copies of bodies, ready to execute.
#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tmpl/ast.hpp"
#include "tmpl/context.hpp"
#include "tmpl/error.hpp"

namespace gatehouse::tmpl {

// A named template as preparation sees it.
struct TemplateSource {
  std::string_view file;          // the name given to the parse that produced it (error locations)
  const ast::List* body = nullptr;  // nullptr for a bodiless template (the root)
};

// Finds a template of the set by name; std::nullopt when the set holds no such name.
using TemplateLookup = std::function<std::optional<TemplateSource>(std::string_view name)>;

// Owns every prepared body of one set. Bodies are immutable once published and live as long as the
// store, so Call nodes and the set's slots may point at them. Not thread-safe: the set calls
// `prepare` under its lock.
class PreparedStore {
 public:
  // The prepared body of `name` for the start context, if an earlier preparation made it.
  [[nodiscard]] const PreparedBody* find(std::string_view name, const Context& start) const;

  // Number of bodies held (for tests: preparation runs once per name).
  [[nodiscard]] std::size_t size() const { return bodies_.size(); }

 private:
  friend class Escaper;
  struct Entry {
    const PreparedBody* body;
    Context end;
  };
  std::deque<std::unique_ptr<PreparedBody>> bodies_;
  std::map<std::pair<std::string, Context>, Entry> index_;
};

// Prepares `name` for execution from the start context (element text): escapes its body and every
// body it calls, per calling context, and publishes all of them into `store` together. On failure
// nothing is added to `store` and the error reads "template: FILE:LINE: DESCRIPTION" (kind Prepare),
// or "template: NAME: ends in a non-text context: CONTEXT" when the body does not end in element
// text; a name the set does not hold, or holds without a body, gives kind Undefined ("template:
// \"x\" is undefined", "template: \"\" is an incomplete or empty template"). The set calls this
// once per name, under its lock, and keeps the result (or the error) for every later execution. A
// name already prepared for element text (for example as another name's callee) is reused without
// new work, provided it ends in element text.
[[nodiscard]] std::expected<const PreparedBody*, Error> prepare(const TemplateLookup& templates,
                                                                std::string_view name, PreparedStore& store);

}  // namespace gatehouse::tmpl
