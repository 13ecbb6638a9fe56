// Tests of the pooled per-connection buffers: what one connection leaves must not reach the next.
#include "http/buffers.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "http/head.hpp"

namespace gatehouse::http {
namespace {

// The read buffer's limit: a whole request-head budget plus room for reading its body.
constexpr std::size_t ReadLimit = HeadBudget + ReadBufferSize;

void receive(ReadBuffer& read, std::string_view bytes) {
  while (read.freeSpace().size() < bytes.size()) ASSERT_TRUE(read.grow(ReadLimit));
  std::memcpy(read.freeSpace().data(), bytes.data(), bytes.size());
  read.commit(bytes.size());
}

TEST(BufferPool, UnansweredBytesOfAClosedConnectionAreForgotten) {
  BufferPool pool;
  auto buffers = pool.acquire();
  // A refused head is never consumed: its bytes are still pending when the connection closes.
  receive(buffers->read, "GET / HTTP/2.0\r\nHost: x\r\n\r\n");
  ConnectionBuffers* const released = buffers.get();
  pool.release(std::move(buffers));
  auto next = pool.acquire();
  ASSERT_EQ(next.get(), released);  // the same buffers, reused
  EXPECT_TRUE(next->read.empty());
  EXPECT_EQ(next->read.pending(), "");
}

TEST(BufferPool, StorageGrownByAHostileHeadIsGivenBack) {
  BufferPool pool;
  auto buffers = pool.acquire();
  // A megabyte head of tiny fields: the read buffer at its limit, a field per three bytes.
  receive(buffers->read, std::string(HeadBudget, 'a'));
  buffers->fields.resize(350000);
  buffers->path.assign(1 << 20, '/');
  pool.release(std::move(buffers));
  auto next = pool.acquire();
  EXPECT_EQ(next->read.capacity(), ReadBufferSize);
  EXPECT_LE(next->fields.capacity(), 8 * ConnectionBuffers::FieldsReserve);
  EXPECT_LE(next->path.capacity(), 16 * ConnectionBuffers::PathReserve);
}

}  // namespace
}  // namespace gatehouse::http
