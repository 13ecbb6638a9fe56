// Local time stamps: localtime_r once per second per thread and style, digits written by hand.
#include "base/clock.hpp"

#include <ctime>
#include <string_view>

namespace gatehouse::base {
namespace {

// The broken-down local time of one whole second, as localtime_r gives it.
struct LocalSecond {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

LocalSecond toLocal(std::time_t seconds) {
  std::tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr) return {};
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

void putDigits(char*& at, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  at += width;
}

// Writes the stampWidth(style) characters of the stamp into `at`.
void render(char* at, const LocalSecond& t, StampStyle style) {
  // Years outside 0..9999 would not fit the fixed width; they are not reachable from a real clock.
  putDigits(at, t.year, 4);
  *at++ = '/';
  putDigits(at, t.month, 2);
  *at++ = '/';
  putDigits(at, t.day, 2);
  switch (style) {
    case StampStyle::AccessLog:
      *at++ = ' ';
      *at++ = '-';
      *at++ = ' ';
      break;
    case StampStyle::LogPrefix:
      *at++ = ' ';
      break;
  }
  putDigits(at, t.hour, 2);
  *at++ = ':';
  putDigits(at, t.minute, 2);
  *at++ = ':';
  putDigits(at, t.second, 2);
}

// localtime_r takes the C library's time-zone lock; a busy server stamps many records within one
// second, so each thread keeps the text of the last second it stamped, per style.
struct CachedStamp {
  bool filled = false;
  std::time_t seconds = 0;
  char text[stampWidth(StampStyle::AccessLog)] = {};
};

std::string_view cachedStamp(std::time_t seconds, StampStyle style) {
  thread_local CachedStamp cache[2];
  CachedStamp& entry = cache[style == StampStyle::AccessLog ? 0 : 1];
  if (!entry.filled || entry.seconds != seconds) {
    render(entry.text, toLocal(seconds), style);
    entry.seconds = seconds;
    entry.filled = true;
  }
  return {entry.text, stampWidth(style)};
}

}  // namespace

void appendLocalStamp(std::string& out, WallTime when, StampStyle style) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
  out.append(cachedStamp(static_cast<std::time_t>(seconds), style));
}

std::string localStamp(WallTime when, StampStyle style) {
  std::string out;
  appendLocalStamp(out, when, style);
  return out;
}

}  // namespace gatehouse::base
