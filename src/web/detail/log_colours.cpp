// The access log's colour tables and the terminal test behind them.
#include "web/detail/log_colours.hpp"

#include <cstdlib>

#include <termios.h>
#include <unistd.h>

namespace gatehouse::web::detail {
namespace {

// Maps a status or method to the escape sequence that opens its log field, and tests whether
// standard output is a terminal. The lookups return views of constants, so callers need not copy
// them.
constexpr std::string_view Green = "\x1b[97;42m";
constexpr std::string_view White = "\x1b[90;47m";
constexpr std::string_view Yellow = "\x1b[90;43m";
constexpr std::string_view Red = "\x1b[97;41m";
constexpr std::string_view Blue = "\x1b[97;44m";
constexpr std::string_view Cyan = "\x1b[97;46m";
constexpr std::string_view Magenta = "\x1b[97;45m";

struct MethodColour {
  std::string_view method;
  std::string_view colour;
};

constexpr MethodColour MethodColours[] = {
    {"GET", Blue},       {"POST", Cyan},     {"PUT", Yellow}, {"DELETE", Red},
    {"PATCH", Green},    {"HEAD", Magenta},  {"OPTIONS", White},
};

}  // namespace

std::string_view statusColour(int status) {
  if (status >= 200 && status < 300) return Green;
  if (status >= 300 && status < 400) return White;
  if (status >= 400 && status < 500) return Yellow;
  // Takes what no range above holds: 1xx, 5xx and numbers outside the usual classes, such as 0.
  return Red;
}

std::string_view methodColour(std::string_view method) {
  for (const MethodColour& entry : MethodColours) {
    if (entry.method == method) return entry.colour;
  }
  // Keeps an unlisted method, "get" included, in the terminal's default colours.
  return ResetColour;
}

bool shouldColourStdout() {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  termios attributes{};
  // Only success matters; the attributes read are discarded.
  return tcgetattr(STDOUT_FILENO, &attributes) == 0;
}

}  // namespace gatehouse::web::detail
