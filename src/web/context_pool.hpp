// A per-thread free list of request contexts, so that serving a request allocates none.
#pragma once

#include "web/context.hpp"

namespace gatehouse::web {

// Each worker thread keeps its own list: requests on one thread never wait for another's. Several
// requests may be in flight on one thread at once (their tasks interleave), each with a context.
class ContextPool {
 public:
  // A context made ready for this request, taken from the calling thread's list or made anew.
  static Context* acquire(const http::Request& request, http::ResponseWriter& writer, const Chain* chain,
                          const HtmlTemplates* templates);
  // Gives the context back; nothing of its request stays reachable from it.
  static void release(Context* context) noexcept;
};

// Holds one pooled context for the length of a request.
class PooledContext {
 public:
  PooledContext(const http::Request& request, http::ResponseWriter& writer, const Chain* chain,
                const HtmlTemplates* templates)
      : context_(ContextPool::acquire(request, writer, chain, templates)) {}
  ~PooledContext() { ContextPool::release(context_); }
  PooledContext(const PooledContext&) = delete;
  PooledContext& operator=(const PooledContext&) = delete;

  Context& operator*() const { return *context_; }
  Context* operator->() const { return context_; }

 private:
  Context* context_;
};

}  // namespace gatehouse::web
