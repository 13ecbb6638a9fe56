// Texts of the failure raised when the client's connection cannot be written or read.
#include "http/connection_error.hpp"

#include <cctype>
#include <utility>

namespace gatehouse::http {

std::string SyscallError::text() const {
  // The system's message in lower case, as errors read elsewhere in our logs ("broken pipe",
  // "connection reset by peer"); the recovery middleware matches on these words.
  std::string message = code.message();
  for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return syscall + ": " + message;
}

ConnectionError::ConnectionError(std::string op, std::string local, std::string remote, SyscallError cause)
    : op_(std::move(op)), local_(std::move(local)), remote_(std::move(remote)), cause_(std::move(cause)) {
  message_ = op_ + " tcp " + local_ + "->" + remote_ + ": " + cause_.text();
}

}  // namespace gatehouse::http
