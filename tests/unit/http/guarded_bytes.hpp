// Test helper: bytes placed at the very end of readable memory, so a read past them crashes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

namespace gatehouse::http::testutil {

// Copies `text` so that its last byte is the last byte of a read-write mapping followed by an
// inaccessible page: a parser that looks one byte too far faults instead of passing by luck.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::string_view text) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t readable = (text.size() + page - 1) / page * page + page;
    length_ = readable + page;
    void* mapping = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) std::abort();
    base_ = static_cast<char*>(mapping);
    if (mprotect(base_ + readable, page, PROT_NONE) != 0) std::abort();
    data_ = base_ + readable - text.size();
    if (!text.empty()) std::memcpy(data_, text.data(), text.size());
    size_ = text.size();
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() { munmap(base_, length_); }

  std::span<char> bytes() { return {data_, size_}; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* base_ = nullptr;
  std::size_t length_ = 0;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace gatehouse::http::testutil
