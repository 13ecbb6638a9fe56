// IMF-fixdate formatting of the "Date" field.
#include "http/date.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace gatehouse::http {
namespace {

// The buffer holds exactly ImfFixdateLength bytes and so has no room for a terminating NUL; the
// string must be built with the length given.
std::string format(std::time_t when) {
  char text[ImfFixdateLength];
  formatImfFixdate(when, text);
  return std::string(text, ImfFixdateLength);
}

TEST(ImfFixdate, KnownInstants) {
  struct Row {
    std::time_t when;
    const char* text;
  };
  // The rows pin the edges: the epoch, both kinds of century year and the last second with a
  // four-digit year, beyond which the fixed length could not hold.
  const Row rows[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},  // the example of RFC 7231 section 7.1.1.1
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},  // leap day of a century leap year
      {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
      {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"},  // 2100 is no leap year
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const Row& row : rows) EXPECT_EQ(format(row.when), row.text) << row.when;
}

TEST(ImfFixdate, EveryDayOfTwoYearsHasTheFixedShape) {
  const std::regex shape(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
  // The step is a day plus 3607 seconds, so the time of day moves along with the date: 00:00:00,
  // then 01:00:07 the next day, over 703 instants.
  for (std::time_t when = 1735689600; when < 1735689600 + 2 * 366 * 86400; when += 86400 + 3607)
    ASSERT_TRUE(std::regex_match(format(when), shape)) << format(when);
}

// The clock may tick between any two calls, so each text is accepted if it matches either
// bracketing time.
TEST(ImfFixdate, CurrentDateIsNowAndStableWithinASecond) {
  const std::time_t before = std::time(nullptr);
  const std::string first(currentDate());
  const std::string second(currentDate());
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(first == format(before) || first == format(after)) << first;
  EXPECT_TRUE(second == first || second == format(after));
}

}  // namespace
}  // namespace gatehouse::http
