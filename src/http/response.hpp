// How a handler answers: a status, header fields and body bytes, framed by the server.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gatehouse::http {

// The header fields a handler sets; names are given in canonical form ("Content-Type").
class HeaderFields {
 public:
  // Replaces every value of `name` with `value`.
  void set(std::string_view name, std::string_view value);
  // Adds one more value of `name`, after those it already has.
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  bool has(std::string_view name) const;
  // The first value of `name`, or an empty view.
  std::string_view get(std::string_view name) const;
  // Forgets every field; the storage is kept, so a reused object stops allocating.
  void clear() { size_ = 0; }
  // The fields in insertion order.
  std::span<const std::pair<std::string, std::string>> entries() const { return {entries_.data(), size_}; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;  // the first size_ are live
  std::size_t size_ = 0;
};

// Implemented by the server for each request. Writes may throw ConnectionError (connection_error.hpp)
// when the client cannot be reached; after that every later write throws again.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual HeaderFields& headers() = 0;
  // Commits the status and the header fields; later calls are ignored (the first status stands).
  virtual void writeHead(int status) = 0;
  // Appends body bytes (commits status 200 first if no status was committed). An empty write
  // commits too. The server buffers 2,048 body bytes before it must send.
  virtual void write(std::string_view bytes) = 0;
  virtual bool headCommitted() const = 0;
  // Body bytes the handler has written so far.
  virtual std::size_t bodyWritten() const = 0;
};

}  // namespace gatehouse::http
