// Worker threads, their event loops, and their pools of stacks.
#include "http/workers.hpp"

#include <sched.h>
#include <unistd.h>

#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "http/connection.hpp"
#include "http/server_log.hpp"

namespace gatehouse::http {

boost::context::stack_context StackPool::allocate() {
  if (free_.empty()) return allocator_.allocate();
  const boost::context::stack_context stack = free_.back();
  free_.pop_back();
  return stack;
}

void StackPool::deallocate(boost::context::stack_context& stack) {
  if (free_.size() < StackPoolKeep) {
    free_.push_back(stack);
    return;
  }
  allocator_.deallocate(stack);
}

Worker::Worker(Handler& handler) : handler_(handler), keepRunning_(context_.get_executor()) {
  // Create the event loop's epoll and wake-up descriptors now: made lazily, with the first
  // connection, they could fail for want of descriptors and lose that connection.
  boost::asio::use_service<boost::asio::detail::reactor>(context_);
}

void Worker::adopt(int fd, int family) {
  boost::asio::post(context_, [this, fd, family] { start(fd, family); });
}

void Worker::start(int fd, int family) {
  const auto protocol = family == AF_INET6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4();
  boost::system::error_code ec;
  Socket socket(context_.get_executor());
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  try {
    std::make_shared<Connection>(*this, std::move(socket))->start();
  } catch (const std::bad_alloc&) {
    // The socket closes with its object; the client sees the connection end.
  }
}

void Worker::run() {
  // Every connection task catches its own failures; whatever still escapes a completion handler
  // is reported and the loop goes on serving the other connections.
  for (;;) {
    try {
      context_.run();
      return;
    } catch (const std::exception& error) {
      logServerLine(fmt::format("http: worker event loop: {}", error.what()));
    } catch (...) {
      logServerLine("http: worker event loop: unknown failure");
    }
  }
}

Workers::Workers(Handler& handler, std::size_t count) {
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>(handler));
  for (auto& worker : workers_) threads_.emplace_back([w = worker.get()] { w->run(); });
}

Workers::~Workers() {
  for (auto& thread : threads_) thread.detach();
  // The detached threads still use their workers until the process ends.
  for (auto& worker : workers_) (void)worker.release();
}

void Workers::dispatch(int fd, int family) {
  workers_[next_]->adopt(fd, family);
  next_ = (next_ + 1) % workers_.size();
}

std::size_t affinityCpuCount() {
  // hardware_concurrency() counts every CPU of the machine; a container or taskset may allow fewer.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace gatehouse::http
