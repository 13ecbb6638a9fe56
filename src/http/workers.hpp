// Worker threads: one per CPU the process may run on, each with its own event loop and pools.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <boost/context/stack_context.hpp>

#include "http/buffers.hpp"
#include "http/limits.hpp"
#include "http/server.hpp"

namespace gatehouse::http {

// Fixed-size coroutine stacks with a guard page, kept for reuse by one worker.
class StackPool {
 public:
  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& stack);

 private:
  boost::context::protected_fixedsize_stack allocator_{CoroutineStackSize};
  std::vector<boost::context::stack_context> free_;
};

// The stack allocator handed to spawn: lends stacks from a worker's pool.
class PooledStack {
 public:
  explicit PooledStack(StackPool& pool) : pool_(&pool) {}
  boost::context::stack_context allocate() { return pool_->allocate(); }
  void deallocate(boost::context::stack_context& stack) { pool_->deallocate(stack); }

 private:
  StackPool* pool_;
};

// One thread running a single-threaded event loop; every connection it adopts lives on it.
class Worker {
 public:
  explicit Worker(Handler& handler);

  // Hands an accepted socket to this worker (called from the accept loop's thread).
  void adopt(int fd, int family);
  // Runs the event loop on the calling thread, for ever.
  void run();

  boost::asio::io_context& context() { return context_; }
  StackPool& stacks() { return stacks_; }
  BufferPool& buffers() { return buffers_; }
  Handler& handler() { return handler_; }

 private:
  void start(int fd, int family);

  Handler& handler_;
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning_;
  StackPool stacks_;
  BufferPool buffers_;
};

// The worker threads, started once; connections are handed out round robin.
class Workers {
 public:
  Workers(Handler& handler, std::size_t count);
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Serving ends only when the process does: the threads are left running and detached.
  ~Workers();

  void dispatch(int fd, int family);

 private:
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;
};

// The number of CPUs in the process's affinity mask (at least 1).
std::size_t affinityCpuCount();

}  // namespace gatehouse::http
