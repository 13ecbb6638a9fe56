// Failure reports on standard error: the three kinds of message and the writer that frames them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace gatehouse::web::detail {

// Every report begins with two line feeds and turns the text red; its message ends by resetting
// the colour. Both are written whether or not standard error is a terminal.
inline constexpr std::string_view ReportLead = "\n\n\x1b[31m";
inline constexpr std::string_view ColourReset = "\x1b[0m";

// The report for a client connection that broke: the error, the masked request dump, the reset.
[[nodiscard]] std::string brokenConnectionMessage(std::string_view error, std::string_view maskedDump);

// The report for any other failure: "[Recovery] " and the catch time ("YYYY/MM/DD - hh:mm:ss"),
// " failure caught:", then the masked request dump when given (debug mode only), the error, the
// stack trace (lines ending in "\n") and the reset.
[[nodiscard]] std::string failureMessage(std::string_view catchTime, std::optional<std::string_view> maskedDump,
                                         std::string_view error, std::string_view trace);

// The whole report: the lead, the writer's stamp ("YYYY/MM/DD hh:mm:ss") and a blank, the message,
// and a line feed unless the message ends with one.
[[nodiscard]] std::string framedReport(std::string_view stamp, std::string_view message);

// Shared by every request: stamps each report and writes it to standard error in one write, so
// reports of concurrent failures never interleave and their stamps never run backwards.
class ReportWriter {
 public:
  // A failed write is ignored: the answer to the request goes on as it would.
  void write(std::string_view message);

 private:
  std::mutex mutex_;
};

}  // namespace gatehouse::web::detail
