// A response writer for unit tests: records what a chain hands to the server, optionally failing writes.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "http/connection_error.hpp"
#include "http/response.hpp"

namespace gatehouse::web::fakes {

class FakeWriter : public http::ResponseWriter {
 public:
  http::HeaderFields& headers() override { return fields; }
  void writeHead(int status) override {
    if (committedStatus == 0) committedStatus = status;
  }
  void write(std::string_view bytes) override {
    writeHead(200);
    if (broken) throw http::ConnectionError("write", "127.0.0.1:8080", "127.0.0.1:5000", {"write", std::make_error_code(std::errc::broken_pipe)});
    ++writes;
    body += bytes;
  }
  bool headCommitted() const override { return committedStatus != 0; }
  std::size_t bodyWritten() const override { return body.size(); }

  http::HeaderFields fields;
  int committedStatus = 0;
  int writes = 0;
  std::string body;
  bool broken = false;  // every body write fails as a closed connection does
};

}  // namespace gatehouse::web::fakes
