// Colour tables of the access log, and the decision by TERM and the terminal on descriptor 1.
#include "web/detail/log_colours.hpp"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gatehouse::web::detail {
namespace {

TEST(LogColours, StatusClasses) {
  struct Row {
    int status;
    std::string_view want;
  };
  const Row rows[] = {
      {0, "\x1b[97;41m"},   {100, "\x1b[97;41m"}, {199, "\x1b[97;41m"}, {200, "\x1b[97;42m"},
      {299, "\x1b[97;42m"}, {300, "\x1b[90;47m"}, {301, "\x1b[90;47m"}, {399, "\x1b[90;47m"},
      {400, "\x1b[90;43m"}, {404, "\x1b[90;43m"}, {499, "\x1b[90;43m"}, {500, "\x1b[97;41m"},
      {599, "\x1b[97;41m"}, {600, "\x1b[97;41m"},
  };
  for (const Row& row : rows) EXPECT_EQ(statusColour(row.status), row.want) << row.status;
}

TEST(LogColours, Methods) {
  struct Row {
    std::string_view method;
    std::string_view want;
  };
  const Row rows[] = {
      {"GET", "\x1b[97;44m"},   {"POST", "\x1b[97;46m"}, {"PUT", "\x1b[90;43m"},
      {"DELETE", "\x1b[97;41m"}, {"PATCH", "\x1b[97;42m"}, {"HEAD", "\x1b[97;45m"},
      {"OPTIONS", "\x1b[90;47m"},
      {"get", "\x1b[0m"},        // compared case-sensitively
      {"PROPFIND", "\x1b[0m"},   {"CONNECT", "\x1b[0m"}, {"GETX", "\x1b[0m"}, {"", "\x1b[0m"},
  };
  for (const Row& row : rows) EXPECT_EQ(methodColour(row.method), row.want) << row.method;
  EXPECT_EQ(ResetColour, "\x1b[0m");
}

// Puts a pseudo-terminal or /dev/null on descriptor 1 for the test, and TERM as given; the
// original descriptor and TERM come back in the destructor.
class StdoutSwap {
 public:
  explicit StdoutSwap(bool terminal) : saved_(::dup(STDOUT_FILENO)) {
    ::fflush(stdout);
    int replacement = -1;
    if (terminal) {
      int secondary = -1;
      if (::openpty(&primary_, &secondary, nullptr, nullptr, nullptr) == 0) replacement = secondary;
    } else {
      replacement = ::open("/dev/null", O_WRONLY);
    }
    ::dup2(replacement, STDOUT_FILENO);
    ::close(replacement);
  }
  ~StdoutSwap() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    if (primary_ >= 0) ::close(primary_);
  }

 private:
  int saved_;
  int primary_ = -1;
};

TEST(LogColours, DecidedByTermAndTerminal) {
  std::optional<std::string> savedTerm;
  if (const char* term = std::getenv("TERM")) savedTerm = term;
  struct Row {
    const char* term;  // nullptr: unset
    bool terminal;
    bool want;
  };
  const Row rows[] = {
      {"xterm", true, true},     {nullptr, true, true},   // unset is not "dumb"
      {"", true, true},          {"dumb", true, false},   {"Dumb", true, true},  // exact compare
      {"dumb ", true, true},     {"xterm", false, false}, {nullptr, false, false},
      {"dumb", false, false},
  };
  std::vector<bool> got;
  for (const Row& row : rows) {
    if (row.term) ::setenv("TERM", row.term, 1);
    else ::unsetenv("TERM");
    StdoutSwap swap(row.terminal);
    got.push_back(shouldColourStdout());
  }
  if (savedTerm) ::setenv("TERM", savedTerm->c_str(), 1);
  else ::unsetenv("TERM");
  // Checked only now that descriptor 1 is back, so failures print where they belong.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], rows[i].want) << "TERM=" << (rows[i].term ? rows[i].term : "(unset)")
                                    << " terminal=" << rows[i].terminal;
  }
}

}  // namespace
}  // namespace gatehouse::web::detail
