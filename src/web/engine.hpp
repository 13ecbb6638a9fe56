// The web application: the HTTP server's one handler, with its route table and default chain.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/server.hpp"
#include "web/context.hpp"

namespace gatehouse::web {

class Engine : public http::Handler {
 public:
  // The web application with the default chain (access logger, then recovery); in debug mode
  // prints the two creation notes first.
  static std::unique_ptr<Engine> createDefault();

  // Appends a middleware to the default chain that precedes every route's handler.
  void use(ChainHandler middleware);

  // Loads the page template set from the file pattern; a failure ends the process with the fatal
  // report. Prints the template list in debug mode.
  void loadHtmlGlob(std::string_view pattern);

  // Registers a GET route; a failed registration check ends the process with the fatal report.
  void get(std::string_view path, ChainHandler handler);

  // Registers a route with the default chain ahead of `handlers`; a chain longer than 62 handlers
  // or another failed registration check ends the process with the fatal report.
  void handle(std::string_view method, std::string_view path, Chain handlers);

  // Routed requests run their chain; a route's path with one "/" appended is redirected; every
  // other request gets the not-found answer after the default chain has run.
  void serve(const http::Request& request, http::ResponseWriter& response) override;

 private:
  struct State;
  Engine();
  void runChain(const http::Request& request, http::ResponseWriter& response, const Chain& chain);
  std::unique_ptr<State> state_;

 public:
  ~Engine() override;
};

}  // namespace gatehouse::web
