// Loading the page template set: the start-up check, the debug listing and the per-render reload.
#include "web/templates.hpp"

#include "base/failure.hpp"
#include "base/fatal.hpp"
#include "tmpl/load.hpp"
#include "tmpl/set.hpp"
#include "web/mode.hpp"

namespace gatehouse::web {
namespace {

// The debug note's list: one "\t- NAME\n" line per template name, the unnamed root included.
std::string templateListing(const tmpl::Set& set) {
  std::string listing;
  for (const std::string& name : set.names()) {
    listing += "\t- ";
    listing += name;
    listing += '\n';
  }
  return listing;
}

}  // namespace

HtmlTemplates::HtmlTemplates(std::string pattern, std::shared_ptr<const tmpl::Set> startupSet)
    : pattern_(std::move(pattern)), startupSet_(std::move(startupSet)) {}

std::unique_ptr<HtmlTemplates> HtmlTemplates::loadAtStartup(std::string_view pattern) {
  auto loaded = tmpl::loadPattern(pattern);
  if (!loaded) base::fatal(loaded.error().message);
  std::shared_ptr<const tmpl::Set> set = std::move(*loaded);
  if (!isDebugging()) return std::unique_ptr<HtmlTemplates>(new HtmlTemplates(std::string(pattern), set));
  debugNote("Loaded HTML Templates ({}): \n{}\n", set->names().size(), templateListing(*set));
  // Debug mode keeps no set: the start-up load served as the check and for the listing.
  return std::unique_ptr<HtmlTemplates>(new HtmlTemplates(std::string(pattern), nullptr));
}

const tmpl::Set& HtmlTemplates::setForRender(std::shared_ptr<const tmpl::Set>& freshSet) const {
  if (startupSet_) return *startupSet_;
  auto loaded = tmpl::loadPattern(pattern_);
  if (!loaded) throw base::Failure(loaded.error().message);
  freshSet = std::move(*loaded);
  return *freshSet;
}

}  // namespace gatehouse::web
