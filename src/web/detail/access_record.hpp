// The access log record: one request's line and its error lines, formatted in memory.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "base/clock.hpp"
#include "web/context.hpp"

namespace gatehouse::web::detail {

// What a record shows; the views must outlive the call only.
struct AccessRecord {
  base::WallTime endTime;
  std::chrono::nanoseconds latency{0};
  int status = 200;
  boost::asio::ip::tcp::endpoint peer;
  std::string_view method;
  std::string_view path;      // percent-decoded
  std::string_view rawQuery;  // as received; shown after a "?" when not empty
  std::span<const RecordedError> errors;
};

// Appends the record: the tagged line ending in "\n", then "Error #NN: message\n" per error.
// With `colours` off the text holds no escape character at all.
void appendAccessRecord(std::string& out, const AccessRecord& record, bool colours);

}  // namespace gatehouse::web::detail
