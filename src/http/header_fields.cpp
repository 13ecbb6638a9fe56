// The header fields a handler sets on its answer, kept in insertion order in reused storage.
#include "http/response.hpp"

#include <algorithm>

namespace gatehouse::http {

void HeaderFields::set(std::string_view name, std::string_view value) {
  // Reuse the first entry of the name (it keeps its place), drop the others.
  const auto live = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
  auto first = std::find_if(entries_.begin(), live, [&](const auto& e) { return e.first == name; });
  if (first == live) return add(name, value);
  first->second.assign(value);
  auto rest = std::remove_if(first + 1, live, [&](const auto& e) { return e.first == name; });
  size_ = static_cast<std::size_t>(rest - entries_.begin());
}

void HeaderFields::add(std::string_view name, std::string_view value) {
  if (size_ == entries_.size()) entries_.emplace_back();
  // Assigning into a slot used before keeps its string capacity: no allocation once warm.
  entries_[size_].first.assign(name);
  entries_[size_].second.assign(value);
  ++size_;
}

void HeaderFields::erase(std::string_view name) {
  const auto live = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
  auto rest = std::remove_if(entries_.begin(), live, [&](const auto& e) { return e.first == name; });
  size_ = static_cast<std::size_t>(rest - entries_.begin());
}

bool HeaderFields::has(std::string_view name) const {
  const auto live = entries();
  return std::any_of(live.begin(), live.end(), [&](const auto& e) { return e.first == name; });
}

std::string_view HeaderFields::get(std::string_view name) const {
  for (const auto& e : entries())
    if (e.first == name) return e.second;
  return {};
}

}  // namespace gatehouse::http
