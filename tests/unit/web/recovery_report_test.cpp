// Failure report texts: the three messages and the framing every report gets.
#include "web/detail/failure_report.hpp"

#include <gtest/gtest.h>

namespace gatehouse::web::detail {
namespace {

// Pins the exact bytes of failure reports, built in two steps: a message from
// brokenConnectionMessage or failureMessage, then the frame that framedReport puts around it. Both
// messages end with the colour reset, which closes the red that the frame opens. The dump ends
// with its own empty line, so text placed after it needs no separator to start on a new line.
constexpr std::string_view Dump = "GET /authentication/login HTTP/1.1\r\nHost: h\r\nCookie: *\r\n\r\n";
constexpr std::string_view Trace = "/src/main.cpp:40 (0x4011a0)\n\tserveLoginPage: c.html(200, page, data);\n";

TEST(FailureReport, BrokenConnectionHasErrorThenDumpAndNoTrace) {
  EXPECT_EQ(brokenConnectionMessage("write tcp 127.0.0.1:8080->127.0.0.1:5000: write: broken pipe", Dump),
            "write tcp 127.0.0.1:8080->127.0.0.1:5000: write: broken pipe\n"
            "GET /authentication/login HTTP/1.1\r\nHost: h\r\nCookie: *\r\n\r\n\x1b[0m");
}

// The dump is followed by one more line feed, so two line ends stand between its last field line
// and the error.
TEST(FailureReport, DebugVariantPutsTheDumpBeforeTheError) {
  EXPECT_EQ(failureMessage("2026/12/21 - 15:04:05", Dump, "template: no such template", Trace),
            "[Recovery] 2026/12/21 - 15:04:05 failure caught:\n"
            "GET /authentication/login HTTP/1.1\r\nHost: h\r\nCookie: *\r\n\r\n"
            "\n"
            "template: no such template\n"
            "/src/main.cpp:40 (0x4011a0)\n\tserveLoginPage: c.html(200, page, data);\n"
            "\x1b[0m");
}

TEST(FailureReport, ReleaseVariantHasNoDump) {
  EXPECT_EQ(failureMessage("2026/12/21 - 15:04:05", std::nullopt, "boom", Trace),
            "[Recovery] 2026/12/21 - 15:04:05 failure caught:\nboom\n"
            "/src/main.cpp:40 (0x4011a0)\n\tserveLoginPage: c.html(200, page, data);\n\x1b[0m");
  // An empty trace leaves no blank line behind: the reset follows the error's line feed directly.
  EXPECT_EQ(failureMessage("2026/12/21 - 15:04:05", std::nullopt, "boom", ""),
            "[Recovery] 2026/12/21 - 15:04:05 failure caught:\nboom\n\x1b[0m");
}

// A line feed is added only when the message does not already end in one; an empty message gets it
// too.
TEST(FailureReport, FramingAddsLeadStampAndOneFinalLineFeed) {
  struct {
    std::string_view message;
    std::string_view report;
  } cases[] = {
      {"boom\x1b[0m", "\n\n\x1b[31m2026/12/21 15:04:05 boom\x1b[0m\n"},
      {"ends with a line feed\n", "\n\n\x1b[31m2026/12/21 15:04:05 ends with a line feed\n"},
      {"", "\n\n\x1b[31m2026/12/21 15:04:05 \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(framedReport("2026/12/21 15:04:05", c.message), c.report) << c.message;
}

}  // namespace
}  // namespace gatehouse::web::detail
