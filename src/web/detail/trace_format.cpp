// Formatting of symbolised frames for failure reports, with the source lines read from disk.
#include "web/detail/trace_format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace gatehouse::web::detail {
namespace {

constexpr std::string_view Unknown = "???";
constexpr std::string_view WhiteSpace = " \t\n\v\f\r";

std::string_view trimWhiteSpace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(WhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(WhiteSpace) - first + 1);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
    lines.push_back(text.substr(0, end));
  }
  lines.push_back(text);
  return lines;
}

std::string_view lineAt(std::span<const std::string_view> lines, int number) {
  if (number < 1 || static_cast<std::size_t>(number) > lines.size()) return Unknown;
  return trimWhiteSpace(lines[static_cast<std::size_t>(number) - 1]);
}

// Reads to the end of `fd`, expecting about `size` bytes (a file may change while it is read).
std::optional<std::string> readAll(int fd, std::size_t size) {
  std::string text(size + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  text.resize(used);
  return text;
}

// The whole file, or nothing when it cannot be read. Only regular files: a device or a FIFO at a
// recorded source path must not block the request's task.
std::optional<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    text = readAll(fd, static_cast<std::size_t>(status.st_size));
  }
  ::close(fd);
  return text;
}

// The lines of the source file read last; frames of one function or file usually come together.
class LastSourceFile {
 public:
  // The lines of `path`; null when it cannot be read now.
  const std::vector<std::string_view>* lines(const std::string& path) {
    if (loaded_ && path == path_) return &lines_;
    std::optional<std::string> text = readFile(path);
    if (!text) return nullptr;
    path_ = path;
    text_ = std::move(*text);
    lines_ = splitLines(text_);
    loaded_ = true;
    return &lines_;
  }

 private:
  bool loaded_ = false;
  std::string path_;
  std::string text_;
  std::vector<std::string_view> lines_;
};

// The compiler's marks for specialised or split copies of a function ("f() [clone .cold]") are not
// part of its name; their dots would otherwise decide where the short name starts.
std::string_view withoutCloneMarks(std::string_view name) {
  const std::size_t mark = name.find(" [clone .");
  return mark == std::string_view::npos ? name : name.substr(0, mark);
}

}  // namespace

std::string shortFunctionName(std::string_view fullName) {
  fullName = withoutCloneMarks(fullName);
  if (fullName.empty()) return std::string(Unknown);
  if (const std::size_t slash = fullName.rfind('/'); slash != std::string_view::npos) {
    fullName.remove_prefix(slash + 1);
  }
  if (const std::size_t dot = fullName.find('.'); dot != std::string_view::npos) fullName.remove_prefix(dot + 1);
  constexpr std::string_view MiddleDot = "\u00b7";
  std::string name;
  name.reserve(fullName.size());
  for (std::size_t at; (at = fullName.find(MiddleDot)) != std::string_view::npos;) {
    name.append(fullName.substr(0, at)).push_back('.');
    fullName.remove_prefix(at + MiddleDot.size());
  }
  name.append(fullName);
  return name;
}

std::string_view sourceLine(std::string_view text, int number) { return lineAt(splitLines(text), number); }

std::string formatTrace(std::span<const base::Frame> frames) {
  std::string out;
  LastSourceFile source;
  for (const base::Frame& frame : frames) {
    const std::string_view file = frame.file.empty() ? Unknown : std::string_view(frame.file);
    fmt::format_to(std::back_inserter(out), "{}:{} (0x{:x})\n", file, frame.line, frame.pc);
    if (frame.file.empty()) continue;
    if (const auto* lines = source.lines(frame.file)) {
      fmt::format_to(std::back_inserter(out), "\t{}: {}\n", shortFunctionName(frame.function),
                     lineAt(*lines, frame.line));
    }
  }
  return out;
}

}  // namespace gatehouse::web::detail
