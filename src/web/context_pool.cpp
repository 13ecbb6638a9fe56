// The per-thread free lists of request contexts.
#include "web/context_pool.hpp"

#include <memory>
#include <vector>

namespace gatehouse::web {
namespace {

// Beyond this many idle contexts a thread frees what comes back, so a burst does not pin memory.
constexpr std::size_t MaxIdlePerThread = 256;

// Used only inside acquire and release, which never suspend: the request's task may be suspended
// between them, and must not carry a thread-local address across that.
std::vector<std::unique_ptr<Context>>& idleContexts() {
  thread_local std::vector<std::unique_ptr<Context>> idle;
  return idle;
}

}  // namespace

Context* ContextPool::acquire(const http::Request& request, http::ResponseWriter& writer, const Chain* chain,
                              const HtmlTemplates* templates) {
  auto& idle = idleContexts();
  std::unique_ptr<Context> context;
  if (idle.empty()) {
    context = std::make_unique<Context>();
  } else {
    context = std::move(idle.back());
    idle.pop_back();
  }
  context->reset(request, writer, chain, templates);
  return context.release();
}

void ContextPool::release(Context* context) noexcept {
  std::unique_ptr<Context> owned(context);
  owned->request_ = nullptr;
  owned->writer_ = nullptr;
  owned->chain_ = nullptr;
  owned->errors_.clear();
  auto& idle = idleContexts();
  if (idle.size() >= MaxIdlePerThread) return;
  try {
    idle.push_back(std::move(owned));
  } catch (...) {
    // Out of memory for the list: the context is simply freed.
  }
}

}  // namespace gatehouse::web
