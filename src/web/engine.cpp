// The web application: default chain, route registration and the dispatch of each request.
#include "web/engine.hpp"

#include "http/connection_error.hpp"
#include "web/context_pool.hpp"
#include "web/logger.hpp"
#include "web/mode.hpp"
#include "web/not_found.hpp"
#include "web/recovery.hpp"
#include "web/redirect.hpp"
#include "web/routes.hpp"
#include "web/templates.hpp"

namespace gatehouse::web {

struct Engine::State {
  Chain middlewares;  // the default chain, ahead of every route's handlers and of the not-found answer
  RouteTable routes;
  std::unique_ptr<HtmlTemplates> templates;
};

Engine::Engine() : state_(std::make_unique<State>()) {}
Engine::~Engine() = default;

std::unique_ptr<Engine> Engine::createDefault() {
  if (isDebugging()) printCreationNotes();
  std::unique_ptr<Engine> engine(new Engine());
  engine->use(accessLogger());
  engine->use(recovery());
  return engine;
}

void Engine::use(ChainHandler middleware) { state_->middlewares.push_back(std::move(middleware)); }

void Engine::loadHtmlGlob(std::string_view pattern) { state_->templates = HtmlTemplates::loadAtStartup(pattern); }

void Engine::get(std::string_view path, ChainHandler handler) { handle("GET", path, Chain{std::move(handler)}); }

void Engine::handle(std::string_view method, std::string_view path, Chain handlers) {
  Chain chain = state_->middlewares;
  for (ChainHandler& handler : handlers) chain.push_back(std::move(handler));
  state_->routes.add(method, path, std::move(chain));
}

void Engine::serve(const http::Request& request, http::ResponseWriter& response) {
  if (const Route* route = state_->routes.find(request.method, request.path)) {
    runChain(request, response, route->chain);
    return;
  }
  if (auto redirect = trailingSlashRedirect(state_->routes, request)) {
    answerRedirect(*redirect, response);
    return;
  }
  PooledContext context(request, response, &state_->middlewares, state_->templates.get());
  answerNotFound(*context);
}

void Engine::runChain(const http::Request& request, http::ResponseWriter& response, const Chain& chain) {
  PooledContext context(request, response, &chain, state_->templates.get());
  context->next();
  try {
    // A chain that wrote nothing still sends its recorded status and header fields.
    context->commit();
  } catch (const http::ConnectionError&) {
    // The client has gone; the server closes the connection.
  }
}

}  // namespace gatehouse::web
