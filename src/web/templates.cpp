// Loading the page template set: the start-up check, the debug listing and the per-render reload.
#include "web/templates.hpp"

#include "base/failure.hpp"
#include "base/fatal.hpp"
#include "tmpl/load.hpp"
#include "tmpl/set.hpp"
#include "web/mode.hpp"

namespace gatehouse::web {

HtmlTemplates::HtmlTemplates(std::string pattern, std::shared_ptr<const tmpl::Set> startupSet)
    : pattern_(std::move(pattern)), startupSet_(std::move(startupSet)) {}

std::unique_ptr<HtmlTemplates> HtmlTemplates::loadAtStartup(std::string_view pattern) {
  auto loaded = tmpl::loadPattern(std::string(pattern));
  if (!loaded) base::fatal(loaded.error().message);
  std::shared_ptr<const tmpl::Set> set = std::move(*loaded);
  if (!isDebugging()) return std::unique_ptr<HtmlTemplates>(new HtmlTemplates(std::string(pattern), set));
  debugNote("Loaded HTML Templates ({}): \n{}\n", set->names().size(), templateListing(*set));
  return std::unique_ptr<HtmlTemplates>(new HtmlTemplates(std::string(pattern), nullptr));
}

std::shared_ptr<const tmpl::Set> HtmlTemplates::setForRender() const {
  if (startupSet_) return startupSet_;
  auto loaded = tmpl::loadPattern(pattern_);
  if (!loaded) throw base::Failure(loaded.error().message);
  return std::move(*loaded);
}

std::string templateListing(const tmpl::Set& set) {
  std::string listing;
  for (const std::string& name : set.names()) {
    listing += "\t- ";
    listing += name;
    listing += '\n';
  }
  return listing;
}

}  // namespace gatehouse::web
