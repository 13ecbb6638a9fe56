// The distinct failure raised when the client's connection cannot be written (or read).
#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace gatehouse::http {

// The system call's error inside a connection error: "write: broken pipe".
struct SyscallError {
  std::string syscall;  // "write", "read"
  std::error_code code;
  std::string text() const;  // syscall + ": " + the system's message, e.g. "write: broken pipe"
};

// "write tcp 127.0.0.1:8080->127.0.0.1:40312: write: broken pipe": the operation, the network,
// both addresses and the system call's error.
class ConnectionError : public std::exception {
 public:
  ConnectionError(std::string op, std::string local, std::string remote, SyscallError cause);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::string& op() const noexcept { return op_; }
  const SyscallError& cause() const noexcept { return cause_; }

 private:
  std::string op_;
  std::string local_;
  std::string remote_;
  SyscallError cause_;
  std::string message_;
};

}  // namespace gatehouse::http
