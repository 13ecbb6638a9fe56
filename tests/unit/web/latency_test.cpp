// Latency text: every unit, the cut above one minute, dropped zeros, and the aligned field.
#include "web/detail/latency.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace gatehouse::web::detail {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

std::string text(nanoseconds latency) {
  std::string out;
  appendLatency(out, latency);
  return out;
}

std::string field(nanoseconds latency) {
  std::string out;
  appendLatencyField(out, latency, 13);
  return out;
}

TEST(Latency, Text) {
  struct Row {
    nanoseconds latency;
    const char* want;
  };
  const Row rows[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {850ns, "850ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1001ns, "1.001\u00b5s"},
      {10us, "10\u00b5s"},                         // zeros of the whole part stay
      {12345ns, "12.345\u00b5s"},
      {999999ns, "999.999\u00b5s"},
      {1ms, "1ms"},
      {1000001ns, "1.000001ms"},
      {1500us, "1.5ms"},
      {1050us, "1.05ms"},
      {100ms, "100ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1000000001ns, "1.000000001s"},
      {1500ms, "1.5s"},
      {59999999999ns, "59.999999999s"},
      {60s, "1m0s"},                               // one minute exactly is not cut
      {60s + 1ns, "1m0s"},                         // above one minute: cut to whole seconds
      {60900ms, "1m0s"},
      {61s, "1m1s"},
      {61900ms, "1m1s"},
      {3599999ms, "59m59s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3s, "1h2m3s"},
      {1h + 2min + 3s + 999ms, "1h2m3s"},
      {26h, "26h0m0s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16s"},  // no unit above h
  };
  for (const Row& row : rows) EXPECT_EQ(text(row.latency), row.want) << row.latency.count() << "ns";
}

TEST(Latency, MicroSignIsTheMicroSignNotMu) {
  EXPECT_EQ(text(1us), "1\xc2\xb5s");
}

TEST(Latency, FieldIsRightAlignedInCharacters) {
  struct Row {
    nanoseconds latency;
    const char* want;
  };
  const Row rows[] = {
      {0ns, "           0s"},
      {1500us, "        1.5ms"},
      {12345ns, "     12.345\u00b5s"},               // the micro sign counts as one character
      {999999ns, "    999.999\u00b5s"},
      {59999999999ns, "59.999999999s"},              // exactly the width
      {nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16s"},  // longer: whole
  };
  for (const Row& row : rows) EXPECT_EQ(field(row.latency), row.want) << row.latency.count() << "ns";
}

TEST(Latency, FieldAppendsAfterExistingText) {
  std::string out = "| ";
  appendLatencyField(out, 850ns, 13);
  EXPECT_EQ(out, "|         850ns");
}

}  // namespace
}  // namespace gatehouse::web::detail
