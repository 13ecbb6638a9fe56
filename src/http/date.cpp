// IMF-fixdate formatting with a per-thread cache of the current second.
#include "http/date.hpp"

#include <chrono>

namespace gatehouse::http {
namespace {

// Breaks a count of seconds since the epoch into calendar fields and writes them over a fixed
// pattern, so the commas, colons and "GMT" come from the pattern and only the varying positions
// are overwritten. currentDate compares the clock with the second its thread last formatted and
// calls formatImfFixdate only when they differ. Each thread has its own cache, so no lock is
// needed.
constexpr const char* DayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void putTwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

void putThree(char* at, const char* name) {
  at[0] = name[0];
  at[1] = name[1];
  at[2] = name[2];
}

}  // namespace

void formatImfFixdate(std::time_t when, char (&out)[ImfFixdateLength]) {
  // Civil date from the day count, without the C library's locale or time zone.
  using namespace std::chrono;
  const sys_seconds instant{seconds{when}};
  // Rounding down, not towards zero, keeps the time of day non-negative before the epoch: -1 falls
  // on 31 December 1969 and leaves 23:59:59.
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{instant - day};
  // Counts from Sunday as 0, the order of DayNames.
  const unsigned weekdayIndex = weekday{day}.c_encoding();
  int yearValue = static_cast<int>(date.year());
  if (yearValue < 0 || yearValue > 9999) yearValue = 0;  // IMF-fixdate has exactly four year digits

  //                       0         1         2
  //                       01234567890123456789012345678
  constexpr char Pattern[] = "Ddd, DD Mmm YYYY hh:mm:ss GMT";
  static_assert(sizeof(Pattern) == ImfFixdateLength + 1);
  for (std::size_t i = 0; i < ImfFixdateLength; ++i) out[i] = Pattern[i];
  putThree(out + 0, DayNames[weekdayIndex]);
  putTwoDigits(out + 5, static_cast<int>(static_cast<unsigned>(date.day())));
  putThree(out + 8, MonthNames[static_cast<unsigned>(date.month()) - 1]);
  // The year goes out as two pairs: 1994 gives "19", then "94".
  putTwoDigits(out + 12, yearValue / 100);
  putTwoDigits(out + 14, yearValue % 100);
  putTwoDigits(out + 17, static_cast<int>(time.hours().count()));
  putTwoDigits(out + 20, static_cast<int>(time.minutes().count()));
  putTwoDigits(out + 23, static_cast<int>(time.seconds().count()));
}

std::string_view currentDate() {
  struct Cache {
    std::time_t second = -1;
    char text[ImfFixdateLength];
  };
  thread_local Cache cache;
  const std::time_t now = std::time(nullptr);
  if (now != cache.second) {
    formatImfFixdate(now, cache.text);
    cache.second = now;
  }
  return {cache.text, ImfFixdateLength};
}

}  // namespace gatehouse::http
