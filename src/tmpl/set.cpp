// The template set: merging parsed files, freezing, and preparing each name once under a lock.
#include "tmpl/set.hpp"

#include "base/quote.hpp"
#include "tmpl/escape.hpp"
#include "tmpl/exec.hpp"
#include "tmpl/parse.hpp"

namespace gatehouse::tmpl {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  base::appendQuoted(out, text);
  return out;
}

}  // namespace

Set::Set() : store_(std::make_unique<PreparedStore>()) {
  // The root entry makes "" a defined name from the start, so executing it before any parse gives
  // it a body reports an incomplete template, not an undefined one.
  templates_.emplace("", std::make_unique<Template>());  // the bodiless root
}

Set::~Set() = default;

std::expected<void, Error> Set::parse(std::string_view name, std::string_view text) {
  if (frozen_.load(std::memory_order_acquire)) {
    return std::unexpected(Error{Error::Kind::Parse, "template: cannot parse after execute"});
  }
  // The whole file is parsed before the map is touched, so a syntax error returns with no template
  // merged.
  auto parsed = parseFile(name, text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  for (ParsedTemplate& parsedTemplate : parsed->templates) {
    auto found = templates_.find(parsedTemplate.name);
    // If "a" already holds "x" and this file defines "a" as blanks, the old body and its file name
    // both stay; an empty body is stored only for a new name or the bodiless root.
    if (found != templates_.end() && found->second->body && parsedTemplate.empty) continue;  // empty never displaces
    auto entry = std::make_unique<Template>();
    entry->file = std::string(name);
    entry->body = std::move(parsedTemplate.body);
    entry->empty = parsedTemplate.empty;
    if (found != templates_.end()) found->second = std::move(entry);
    else templates_.emplace(std::move(parsedTemplate.name), std::move(entry));
  }
  return {};
}

bool Set::defined(std::string_view name) const { return templates_.contains(name); }

std::vector<std::string> Set::names() const {
  std::vector<std::string> names;
  names.reserve(templates_.size());
  for (const auto& [name, entry] : templates_) names.push_back(name);
  return names;  // the map keeps them sorted
}

std::expected<void, Error> Set::execute(std::string_view name, const Value& data, Sink& out) const {
  // Only the first execution writes the flag: renders on many threads share its cache line.
  if (!frozen_.load(std::memory_order_relaxed)) frozen_.store(true, std::memory_order_release);
  // The set is frozen by now, even if the name turns out to be unknown. Since parse then refuses
  // to change the map, this lookup needs no lock.
  auto found = templates_.find(name);
  if (found == templates_.end()) {
    return std::unexpected(Error{Error::Kind::Undefined, "template: " + quoted(name) + " is undefined"});
  }
  const Template& entry = *found->second;
  if (!entry.body) {
    return std::unexpected(Error{Error::Kind::Undefined, "template: " + quoted(name) + " is an incomplete or empty template"});
  }
  // This acquire pairs with the release store in prepare: a thread that sees the pointer also sees
  // the filled-in result behind it.
  const Prepared* prepared = entry.prepared.load(std::memory_order_acquire);
  if (prepared == nullptr) prepared = &prepare(found->first, entry);
  if (prepared->error) return std::unexpected(*prepared->error);
  return executeBody(*prepared->body, data, out);
}

// Prepares once per name: later executions read the published result without the lock.
const Set::Prepared& Set::prepare(const std::string& name, const Template& entry) const {
  // One mutex serves all names, because every preparation writes to the same store and result
  // list.
  std::lock_guard lock(mutex_);
  // Two threads can both find a null pointer in execute; the one that gets the lock second finds
  // the result here and does not prepare again.
  if (const Prepared* done = entry.prepared.load(std::memory_order_acquire)) return *done;
  // An unknown name yields nullopt, while a known one without a body yields a null body pointer,
  // so the two cases stay distinct.
  TemplateLookup lookup = [this](std::string_view wanted) -> std::optional<TemplateSource> {
    auto found = templates_.find(wanted);
    if (found == templates_.end()) return std::nullopt;
    const Template& t = *found->second;
    return TemplateSource{t.file, t.body ? &*t.body : nullptr};
  };
  preparations_.fetch_add(1, std::memory_order_relaxed);
  auto body = tmpl::prepare(lookup, name, *store_);
  auto result = std::make_unique<Prepared>();
  if (body) result->body = *body;
  else result->error = std::move(body.error());
  // The pointer is taken before the move empties `result`; it stays valid as the vector grows,
  // since only the owning pointers are relocated.
  const Prepared* published = result.get();
  results_.push_back(std::move(result));
  // Publishing comes last because readers skip the lock once this is set, so the result must not
  // change afterwards.
  entry.prepared.store(published, std::memory_order_release);
  return *published;
}

}  // namespace gatehouse::tmpl
