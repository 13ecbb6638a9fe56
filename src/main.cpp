// The login page service: its settings, its routes and its start-up.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "base/error.hpp"
#include "base/output.hpp"
#include "base/signals.hpp"
#include "http/server.hpp"
#include "tmpl/value.hpp"
#include "web/context.hpp"
#include "web/engine.hpp"
#include "web/handler_name.hpp"

namespace gatehouse {

// The settings: written once by loadEnvironments before serving starts, only read afterwards.
std::string clientID;
std::string clientSercert;  // required at start-up, read by nothing
std::string orgURL;
std::string kubeCA;
std::string kubeAPIServer;

namespace {

// The value of the first environment entry named `name`, or nothing when no entry has that name.
// The environment is scanned here because getenv does not promise which of two entries with the
// same name it answers; an entry without "=" names no variable.
const char* firstEnvironmentValue(std::string_view name) {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text{*entry};
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
      return *entry + name.size() + 1;
  }
  return nullptr;
}

// Stores the variable's value (empty when absent) and fails when it is absent or empty. The
// message names the variable only: a value may be a secret.
[[nodiscard]] std::expected<void, base::Error> loadSetting(std::string_view name, std::string& setting) {
  const char* value = firstEnvironmentValue(name);
  setting = value != nullptr ? value : "";
  if (setting.empty()) return std::unexpected(base::Error{std::string{"Missing env "}.append(name)});
  return {};
}

}  // namespace

// Reads the five settings in their fixed order; the first one absent or empty is the error.
[[nodiscard]] std::expected<void, base::Error> loadEnvironments() {
  if (auto loaded = loadSetting("CLIENT_ID", clientID); !loaded) return loaded;
  if (auto loaded = loadSetting("CLIENT_SECRET", clientSercert); !loaded) return loaded;
  if (auto loaded = loadSetting("ORG_URL", orgURL); !loaded) return loaded;
  if (auto loaded = loadSetting("KUBE_APISERVER", kubeAPIServer); !loaded) return loaded;
  return loadSetting("KUBE_CA", kubeCA);
}

// Answers the health check with the fixed text "healthy".
void serveHealth(web::Context& c) { c.string(200, "healthy"); }

// The login page data, built afresh for each request: the four settings the page shows. The
// client secret is never among them.
tmpl::Value loginPageData() {
  tmpl::Value::Map data;
  data.emplace("orgURL", tmpl::Value(orgURL));
  data.emplace("clientID", tmpl::Value(clientID));
  data.emplace("kubeCA", tmpl::Value(kubeCA));
  data.emplace("kubeAPIServer", tmpl::Value(kubeAPIServer));
  return tmpl::Value(std::move(data));
}

// Renders the login page; a failed render is raised to the recovery middleware.
void serveLoginPage(web::Context& c) { c.html(200, "authentication/login.tmpl", loginPageData()); }

// Loads the page templates (a failure ends the process) and registers the two routes.
void addHtmlTemplates(web::Engine& engine) {
  engine.loadHtmlGlob("templates/**/*");
  engine.get("/health", web::namedHandler(serveHealth));
  engine.get("/authentication/login", web::namedHandler(serveLoginPage));
}

}  // namespace gatehouse

// The run mode was fixed before main. A missing setting and a listener that stops are failures:
// both exit with status 1, so that supervisors restart or report the service.
int main() {
  using namespace gatehouse;
  base::holdStandardStreams();
  base::installSignalDispositions();
  if (auto loaded = loadEnvironments(); !loaded) {
    base::writeStdout(loaded.error().message);
    return 1;
  }
  auto engine = web::Engine::createDefault();
  addHtmlTemplates(*engine);
  http::Server server{"0.0.0.0:8080", engine.get()};
  base::Error error = http::listenAndServe(server);
  base::writeStderr(error.message + "\n");
  // Worker threads may still be serving connections: end at once rather than run destructors
  // (of the web application among them) under their feet. Every record is already written.
  _exit(1);
}
