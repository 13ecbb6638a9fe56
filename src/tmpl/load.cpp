// Loading a template set from the files a pattern selects: selection, reading, parsing in order.
#include "tmpl/load.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace gatehouse::tmpl {
namespace {

// The system's text for an error number, lower-case as in "permission denied".
std::string systemReason(int error) {
  std::string reason = std::error_code(error, std::generic_category()).message();  // thread-safe, unlike strerror
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] + 32);
  return reason;
}

std::vector<std::string> splitElements(std::string_view pattern) {
  std::vector<std::string> elements;
  std::size_t start = 0;
  while (start <= pattern.size()) {
    std::size_t slash = pattern.find('/', start);
    if (slash == std::string_view::npos) slash = pattern.size();
    elements.emplace_back(pattern.substr(start, slash - start));
    start = slash + 1;
  }
  return elements;
}

bool hasWildcard(std::string_view element) { return element.find('*') != std::string_view::npos; }

// '*' matches any run of bytes within one element; every other byte matches itself.
bool matches(std::string_view element, std::string_view name) {
  std::size_t star = element.find('*');
  if (star == std::string_view::npos) return element == name;
  std::string_view head = element.substr(0, star);
  if (!name.starts_with(head)) return false;
  std::string_view rest = element.substr(star);
  while (!rest.empty() && rest.front() == '*') rest.remove_prefix(1);  // a run of stars is one star
  if (rest.empty()) return true;
  for (std::size_t at = head.size(); at <= name.size(); ++at) {
    if (matches(rest, name.substr(at))) return true;
  }
  return false;
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir == "/") return "/" + std::string(name);
  return dir + "/" + std::string(name);
}

// The names in `dir` matching `element`, sorted byte by byte. A path that is not a directory
// (links followed) or cannot be opened contributes nothing; a listing error keeps what was read.
std::vector<std::string> matchingEntries(const std::string& dir, std::string_view element) {
  std::string path = dir.empty() ? "." : dir;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  DIR* stream = ::opendir(path.c_str());
  if (stream == nullptr) return {};
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (matches(element, name)) names.emplace_back(name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

// A literal element: the path itself, as long as something is there (the last element) or it is a
// directory that a later element will list.
std::vector<std::string> literalEntry(const std::string& dir, std::string_view element, bool last) {
  std::string path = join(dir, element);
  if (last) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
  }
  return {path};
}

struct ReadResult {
  std::string bytes;
  std::optional<Error> error;
};

// The whole file, or "open PATH: REASON" / "read PATH: REASON" (a directory fails at the read).
ReadResult readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, Error{Error::Kind::Load, "open " + path + ": " + systemReason(errno)}};
  ReadResult result;
  // Read straight into the string (no large buffer on the stack: this may run on a coroutine).
  constexpr std::size_t Chunk = 64 * 1024;
  std::size_t used = 0;
  for (;;) {
    result.bytes.resize(used + Chunk);
    ssize_t n = ::read(fd, result.bytes.data() + used, Chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = Error{Error::Kind::Load, "read " + path + ": " + systemReason(errno)};
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  result.bytes.resize(used);
  ::close(fd);
  return result;
}

std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> selectFiles(std::string_view pattern) {
  std::vector<std::string> elements = splitElements(pattern);
  std::vector<std::string> paths{""};
  std::size_t first = 0;
  if (pattern.starts_with('/')) {
    paths = {"/"};
    first = 1;
  }
  for (std::size_t i = first; i < elements.size(); ++i) {
    bool last = i + 1 == elements.size();
    std::vector<std::string> next;
    for (const std::string& dir : paths) {
      if (!hasWildcard(elements[i])) {
        for (std::string& p : literalEntry(dir, elements[i], last)) next.push_back(std::move(p));
        continue;
      }
      for (const std::string& name : matchingEntries(dir, elements[i])) next.push_back(join(dir, name));
    }
    paths = std::move(next);
  }
  return paths;
}

std::expected<std::shared_ptr<Set>, Error> loadPattern(std::string_view pattern) {
  std::vector<std::string> files = selectFiles(pattern);
  if (files.empty()) {
    return std::unexpected(
        Error{Error::Kind::Load, "template: pattern matches no files: `" + std::string(pattern) + "`"});
  }
  auto set = std::make_shared<Set>();
  for (const std::string& path : files) {
    ReadResult read = readFile(path);
    if (read.error) return std::unexpected(std::move(*read.error));
    if (auto parsed = set->parse(baseName(path), read.bytes); !parsed) return std::unexpected(std::move(parsed.error()));
  }
  return set;
}

}  // namespace gatehouse::tmpl
