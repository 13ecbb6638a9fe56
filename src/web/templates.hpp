// The page template set of the web application: loaded at start-up, reloaded per render in debug mode.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace gatehouse::tmpl {
class Set;
}

namespace gatehouse::web {

class HtmlTemplates {
 public:
  // Loads the set from the file pattern, relative to the working directory; a failure ends the
  // process with the fatal report (exit status 2). Prints the template list in debug mode, where
  // the set is then dropped: every render loads its own.
  static std::unique_ptr<HtmlTemplates> loadAtStartup(std::string_view pattern);

  // The set one render uses: in debug mode a fresh load from the pattern, kept alive by
  // `freshSet`, raising base::Failure with the loader's error text when it fails; otherwise the
  // set loaded at start-up (handed out without touching its shared count, which every worker
  // thread would otherwise contend for).
  [[nodiscard]] const tmpl::Set& setForRender(std::shared_ptr<const tmpl::Set>& freshSet) const;

 private:
  HtmlTemplates(std::string pattern, std::shared_ptr<const tmpl::Set> startupSet);

  std::string pattern_;
  std::shared_ptr<const tmpl::Set> startupSet_;  // null when every render reloads
};

}  // namespace gatehouse::web
