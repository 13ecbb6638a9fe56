// Local time stamps: both styles, time zones, cut fractions, and many threads at once.
#include "base/clock.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace gatehouse::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs each test in a fixed zone and puts the process's TZ back afterwards.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  static void useZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

WallTime at(std::int64_t unixSeconds, int millis = 0) {
  return WallTime(seconds(unixSeconds)) + milliseconds(millis);
}

TEST_F(ClockTest, FormatsBothStylesInLocalTime) {
  struct Row {
    const char* zone;
    std::int64_t unixSeconds;
    int millis;
    const char* accessLog;
    const char* logPrefix;
  };
  // Each row uses a second of its own: stamps are cached per second and thread.
  const Row rows[] = {
      {"UTC0", 1646489229, 0, "2022/03/05 - 14:07:09", "2022/03/05 14:07:09"},
      {"UTC0", 1646489230, 999, "2022/03/05 - 14:07:10", "2022/03/05 14:07:10"},  // fraction cut off
      {"IST-5:30", 1646512200, 0, "2022/03/06 - 02:00:00", "2022/03/06 02:00:00"},  // next day east
      {"EST5", 1646456399, 0, "2022/03/04 - 23:59:59", "2022/03/04 23:59:59"},      // day before west
      {"UTC0", 946684799, 0, "1999/12/31 - 23:59:59", "1999/12/31 23:59:59"},
      {"UTC0", 0, 0, "1970/01/01 - 00:00:00", "1970/01/01 00:00:00"},
      {"UTC0", -1, 500, "1969/12/31 - 23:59:59", "1969/12/31 23:59:59"},  // floor, not toward zero
  };
  for (const Row& row : rows) {
    useZone(row.zone);
    const WallTime when = at(row.unixSeconds, row.millis);
    EXPECT_EQ(localStamp(when, StampStyle::AccessLog), row.accessLog) << row.zone << " " << row.unixSeconds;
    EXPECT_EQ(localStamp(when, StampStyle::LogPrefix), row.logPrefix) << row.zone << " " << row.unixSeconds;
  }
}

TEST_F(ClockTest, WidthsMatchTheStyles) {
  useZone("UTC0");
  EXPECT_EQ(localStamp(wallNow(), StampStyle::AccessLog).size(), stampWidth(StampStyle::AccessLog));
  EXPECT_EQ(localStamp(wallNow(), StampStyle::LogPrefix).size(), stampWidth(StampStyle::LogPrefix));
  EXPECT_EQ(stampWidth(StampStyle::AccessLog), 21u);
  EXPECT_EQ(stampWidth(StampStyle::LogPrefix), 19u);
}

TEST_F(ClockTest, AppendsAfterExistingText) {
  useZone("UTC0");
  std::string out = "[X] ";
  appendLocalStamp(out, at(1646489231), StampStyle::AccessLog);
  out += '|';
  EXPECT_EQ(out, "[X] 2022/03/05 - 14:07:11|");
}

TEST_F(ClockTest, FirstStampOfAThreadIsNotTakenFromAnEmptyCache) {
  useZone("UTC0");
  std::string got;
  // Second -1 is what an unfilled cache entry might pass for; a fresh thread has nothing cached.
  std::thread([&got] { got = localStamp(at(-1), StampStyle::AccessLog); }).join();
  EXPECT_EQ(got, "1969/12/31 - 23:59:59");
  std::thread([&got] { got = localStamp(at(0), StampStyle::LogPrefix); }).join();
  EXPECT_EQ(got, "1970/01/01 00:00:00");
}

TEST_F(ClockTest, ThreadsStampConcurrentlyWithoutMixing) {
  useZone("UTC0");
  constexpr int Threads = 8;
  std::vector<std::string> failures(Threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        // Alternate two seconds so the per-thread cache is refilled all the time.
        const bool even = i % 2 == 0;
        const std::string got = localStamp(at(even ? 1646489229 : 1700000000), StampStyle::LogPrefix);
        const char* want = even ? "2022/03/05 14:07:09" : "2023/11/14 22:13:20";
        if (got != want) failures[t] = got;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace gatehouse::base
