// The header fields a handler sets on its answer, kept in insertion order.
#include "http/response.hpp"

#include <algorithm>

namespace gatehouse::http {

void HeaderFields::set(std::string_view name, std::string_view value) {
  // Reuse the first entry of the name (keeps its place and its string capacity), drop the rest.
  auto first = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == name; });
  if (first == entries_.end()) {
    entries_.emplace_back(std::string(name), std::string(value));
    return;
  }
  first->second.assign(value);
  auto rest = std::remove_if(first + 1, entries_.end(), [&](const auto& e) { return e.first == name; });
  entries_.erase(rest, entries_.end());
}

void HeaderFields::add(std::string_view name, std::string_view value) {
  entries_.emplace_back(std::string(name), std::string(value));
}

void HeaderFields::erase(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return e.first == name; });
}

bool HeaderFields::has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == name; });
}

std::string_view HeaderFields::get(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.first == name) return e.second;
  return {};
}

}  // namespace gatehouse::http
