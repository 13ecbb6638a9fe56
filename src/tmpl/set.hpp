// A set of named templates: parsed once, then executed by any number of threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/ast.hpp"
#include "tmpl/error.hpp"
#include "tmpl/sink.hpp"
#include "tmpl/value.hpp"

namespace gatehouse::tmpl {

class PreparedStore;

class Set {
 public:
  Set();
  ~Set();
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  // Parses `text` as the template `name` plus one template per define/block action in it, and
  // merges them into the set: a later body replaces an earlier one unless it is empty. On error
  // the set is unchanged. Not thread-safe; fails once the set has been executed.
  [[nodiscard]] std::expected<void, Error> parse(std::string_view name, std::string_view text);

  [[nodiscard]] bool defined(std::string_view name) const;

  // Every name, sorted byte by byte; the unnamed root "" included.
  [[nodiscard]] std::vector<std::string> names() const;

  // Runs `name` with `data` as dot, writing to `out`. Prepares the template for contextual escaping
  // at its first execution (under the set's lock, once; a failure sticks). Thread-safe. Output
  // written before an execution error stays written; exceptions of `out.write` pass through.
  [[nodiscard]] std::expected<void, Error> execute(std::string_view name, const Value& data, Sink& out) const;

  // How many times preparation ran (each call prepares one name with what it calls).
  [[nodiscard]] std::size_t preparationCount() const { return preparations_.load(); }

 private:
  // What the first execution of a name produced: the body to run, or the error to repeat.
  struct Prepared {
    const PreparedBody* body = nullptr;
    std::optional<Error> error;
  };
  struct Template {
    std::string file;                 // name given to the parse call that produced the body
    std::optional<ast::List> body;    // absent for the bodiless root
    bool empty = true;                // body holds only white-space text
    mutable std::atomic<const Prepared*> prepared{nullptr};
  };

  const Prepared& prepare(const std::string& name, const Template& entry) const;

  std::map<std::string, std::unique_ptr<Template>, std::less<>> templates_;
  mutable std::atomic<bool> frozen_{false};
  mutable std::mutex mutex_;  // guards preparation and everything below
  mutable std::unique_ptr<PreparedStore> store_;
  mutable std::vector<std::unique_ptr<Prepared>> results_;
  mutable std::atomic<std::size_t> preparations_{0};
};

}  // namespace gatehouse::tmpl
