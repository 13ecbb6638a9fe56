// The buffers a connection needs only while a request is in flight, lent from its worker's pool.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/limits.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace gatehouse::http {

// Received bytes: [begin, end) is not yet consumed. It grows only while a request head is
// incomplete, and its bytes move only between requests, so views into a head stay valid while the
// handler runs and reads the body through the space after the head.
class ReadBuffer {
 public:
  ReadBuffer() : data_(new char[ReadBufferSize]), capacity_(ReadBufferSize) {}

  std::string_view pending() const { return {data_.get() + begin_, end_ - begin_}; }
  bool empty() const { return begin_ == end_; }
  void consume(std::size_t n) {
    assert(n <= end_ - begin_ && "consuming bytes that were never received");
    begin_ += n;
    if (begin_ == end_ && begin_ > bodyBase_) begin_ = end_ = bodyBase_;  // reuse the space after the head
  }
  std::span<char> freeSpace() { return {data_.get() + end_, capacity_ - end_}; }
  void commit(std::size_t n) { end_ += n; }
  std::span<char> all() { return {data_.get(), capacity_}; }

  // Moves the pending bytes to the front; no view into the buffer may be alive.
  void compact() {
    const std::size_t size = end_ - begin_;
    if (begin_ != 0 && size != 0) std::memmove(data_.get(), data_.get() + begin_, size);
    begin_ = 0;
    end_ = size;
    bodyBase_ = 0;
  }
  // Doubles the capacity up to `limit`; no view into the buffer may be alive. False at the limit.
  bool grow(std::size_t limit) {
    if (capacity_ >= limit) return false;
    const std::size_t capacity = std::min(limit, capacity_ * 2);
    std::unique_ptr<char[]> data(new char[capacity]);
    std::memcpy(data.get(), data_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    bodyBase_ = 0;
    data_ = std::move(data);
    capacity_ = capacity;
    return true;
  }
  // Moves pending body bytes down to the end of the head, making room to read more.
  void compactBody() {
    const std::size_t size = end_ - begin_;
    if (begin_ != bodyBase_) std::memmove(data_.get() + bodyBase_, data_.get() + begin_, size);
    begin_ = bodyBase_;
    end_ = bodyBase_ + size;
  }
  std::size_t capacity() const { return capacity_; }
  // Consumes a parsed head of `n` bytes and keeps it in place: body bytes are read into the space
  // after it, so views into the head stay valid until the next compact().
  void takeHead(std::size_t n) {
    assert(n <= end_ - begin_ && "a head longer than the bytes received");
    begin_ += n;
    bodyBase_ = begin_;
  }
  // Forgets every byte received, as when a connection closes with bytes it never answered.
  void clear() { begin_ = end_ = bodyBase_ = 0; }
  // Back to the default size once a large head has gone, so the pool stays small.
  void shrinkIfLarge() {
    if (capacity_ == ReadBufferSize || !empty()) return;
    data_.reset(new char[ReadBufferSize]);
    capacity_ = ReadBufferSize;
    begin_ = end_ = bodyBase_ = 0;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t bodyBase_ = 0;  // the first byte after the current request's head
};

// Everything a request in flight uses; reused from request to request without allocating.
struct ConnectionBuffers {
  static constexpr std::size_t FieldsReserve = 32;
  static constexpr std::size_t PathReserve = 256;

  ReadBuffer read;
  std::array<char, WriteBufferSize> write;
  std::vector<Field> fields;
  std::string path;            // the decoded request path
  HeaderFields answerFields;   // the handler's header fields

  ConnectionBuffers() {
    fields.reserve(FieldsReserve);
    path.reserve(PathReserve);
  }
  // Back to the usual sizes after a hostile head: a megabyte of tiny fields grows `fields` to
  // ten times the head itself, which must not stay pinned in the pool.
  void shrinkIfLarge() {
    read.shrinkIfLarge();
    if (fields.capacity() > 8 * FieldsReserve) {
      std::vector<Field>().swap(fields);
      fields.reserve(FieldsReserve);
    }
    if (path.capacity() > 16 * PathReserve) {
      std::string().swap(path);
      path.reserve(PathReserve);
    }
  }
};

// The worker's free buffers; single-threaded, like its worker.
class BufferPool {
 public:
  std::unique_ptr<ConnectionBuffers> acquire() {
    if (free_.empty()) return std::make_unique<ConnectionBuffers>();
    auto buffers = std::move(free_.back());
    free_.pop_back();
    return buffers;
  }
  void release(std::unique_ptr<ConnectionBuffers> buffers) {
    if (!buffers) return;
    // A connection that closed may leave unanswered bytes behind: they must never be read as the
    // start of another client's request.
    buffers->read.clear();
    buffers->shrinkIfLarge();
    buffers->answerFields.clear();
    if (free_.size() < MaxFree) free_.push_back(std::move(buffers));
  }

 private:
  static constexpr std::size_t MaxFree = 1024;
  std::vector<std::unique_ptr<ConnectionBuffers>> free_;
};

}  // namespace gatehouse::http
