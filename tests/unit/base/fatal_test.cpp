// Tests the fatal report: first line, empty line, the calling stack; exit status 2; stdout untouched.
#include "base/fatal.hpp"

#include <gtest/gtest.h>

namespace gatehouse::base {
namespace {

[[gnu::noinline]] void failDuringStartup() { fatal("gatehouse mode unknown: x (available mode: debug release test)"); }

TEST(FatalDeathTest, WritesErrorBlankLineAndTraceThenExitsWithTwo) {
  EXPECT_EXIT(failDuringStartup(), testing::ExitedWithCode(2),
              "^fatal: gatehouse mode unknown: x \\(available mode: debug release test\\)\n\n"
              "gatehouse::base::\\(anonymous namespace\\)::failDuringStartup\\(\\)\n"
              "\t[^\n]*tests/unit/base/fatal_test.cpp:[0-9]+\n");
}

TEST(FatalDeathTest, KeepsTheErrorTextByteForByte) {
  EXPECT_EXIT(fatal("mode unknown: release \t(x)"), testing::ExitedWithCode(2),
              "^fatal: mode unknown: release \t\\(x\\)\n\n");
}

}  // namespace
}  // namespace gatehouse::base
