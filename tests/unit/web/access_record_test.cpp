// The access log record to the byte: field widths, colours, long values, quoting and error lines.
#include "web/detail/access_record.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace gatehouse::web::detail {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

// 2022/03/05 14:07:09 UTC, with a fraction that the stamp must drop.
const base::WallTime EndTime = base::WallTime(1646489229s) + 250ms;
// The text EndTime must produce in UTC; it matches only while the fixture below holds the time
// zone.
constexpr std::string_view Stamp = "[GATEHOUSE] 2022/03/05 - 14:07:09";

// Sets the process's time zone to UTC for each test and puts the old one back, so the expected
// stamps hold on a host in any zone and other tests see no change.
class AccessRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because the pointer from getenv may no longer be valid after setenv. An
    // unset TZ leaves the optional empty, and TearDown then unsets the variable instead of setting
    // it to an empty value.
    if (const char* tz = std::getenv("TZ")) savedZone_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  void TearDown() override {
    if (savedZone_) ::setenv("TZ", savedZone_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

  // The common starting point: tests copy it and change only the fields they are about. The empty
  // query also shows that no '?' is written without one.
  static AccessRecord healthRecord() {
    return {.endTime = EndTime,
            .latency = 1500us,
            .status = 200,
            .peer = ip::tcp::endpoint(ip::make_address("10.0.0.7"), 40000),
            .method = "GET",
            .path = "/health",
            .rawQuery = "",
            .errors = {}};
  }

  static std::string format(const AccessRecord& record, bool colours) {
    std::string out;
    appendAccessRecord(out, record, colours);
    return out;
  }

 private:
  std::optional<std::string> savedZone_;
};

TEST_F(AccessRecordTest, PlainLineHasTheFixedFieldWidths) {
  EXPECT_EQ(format(healthRecord(), false),
            std::string(Stamp) + " | 200 |         1.5ms |        10.0.0.7 | GET      \"/health\"\n");
}

// The colour codes also cover the spaces around each field, so they stand directly against the
// bars. Their bytes do not count towards the widths: without them the line equals the plain one.
TEST_F(AccessRecordTest, ColouredLineWrapsStatusAndMethodFields) {
  EXPECT_EQ(format(healthRecord(), true),
            std::string(Stamp) +
                " |\x1b[97;42m 200 \x1b[0m|         1.5ms |        10.0.0.7 |\x1b[97;44m GET     \x1b[0m \"/health\"\n");
}

// A value longer than its field is printed whole and pushes the rest right: PROPFIND has 8 letters
// for 7 places. The micro sign is two bytes but one column; counting bytes would pad one space too
// few. 61.9 seconds print as 1m1s, so the fraction is cut and not rounded. The %20 in the query is
// not decoded, though a quote there is still escaped.
TEST_F(AccessRecordTest, FieldVariants) {
  struct Row {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(AccessRecord&);
    std::string_view tail;  // everything after the time stamp, colours off
  };
  const Row rows[] = {
      {"query follows a question mark", [](AccessRecord& r) { r.rawQuery = "x=1"; },
       " | 200 |         1.5ms |        10.0.0.7 | GET      \"/health?x=1\"\n"},
      {"query stays raw, path is escaped", [](AccessRecord& r) { r.path = "/a b\n\"\xff"; r.rawQuery = "q=%20\""; },
       " | 200 |         1.5ms |        10.0.0.7 | GET      \"/a b\\n\\\"\\xff?q=%20\\\"\"\n"},
      {"micro sign counts as one character", [](AccessRecord& r) { r.latency = 12345ns; },
       " | 200 |      12.345\xc2\xb5s |        10.0.0.7 | GET      \"/health\"\n"},
      {"404 and a lower-case method", [](AccessRecord& r) { r.status = 404; r.method = "get"; },
       " | 404 |         1.5ms |        10.0.0.7 | get      \"/health\"\n"},
      {"long method is not cut", [](AccessRecord& r) { r.method = "PROPFIND"; },
       " | 200 |         1.5ms |        10.0.0.7 | PROPFIND  \"/health\"\n"},
      {"IPv6 loopback", [](AccessRecord& r) { r.peer = ip::tcp::endpoint(ip::make_address("::1"), 1); },
       " | 200 |         1.5ms |             ::1 | GET      \"/health\"\n"},
      {"mapped IPv4", [](AccessRecord& r) { r.peer = ip::tcp::endpoint(ip::make_address("::ffff:10.0.0.7"), 1); },
       " | 200 |         1.5ms |        10.0.0.7 | GET      \"/health\"\n"},
      {"long IPv6 moves the line right",
       [](AccessRecord& r) { r.peer = ip::tcp::endpoint(ip::make_address("2001:db8:1:2:3:4:5:6"), 1); },
       " | 200 |         1.5ms | 2001:db8:1:2:3:4:5:6 | GET      \"/health\"\n"},
      {"zone leaves the field blank",
       [](AccessRecord& r) { r.peer = ip::tcp::endpoint(ip::make_address("fe80::1%1"), 1); },
       " | 200 |         1.5ms |                 | GET      \"/health\"\n"},
      {"slow request", [](AccessRecord& r) { r.latency = 61900ms; },
       " | 200 |          1m1s |        10.0.0.7 | GET      \"/health\"\n"},
      {"failure status", [](AccessRecord& r) { r.status = 500; r.latency = 0ns; },
       " | 500 |            0s |        10.0.0.7 | GET      \"/health\"\n"},
  };
  for (const Row& row : rows) {
    // A new record for each row keeps one row's change out of the next.
    AccessRecord record = healthRecord();
    row.change(record);
    EXPECT_EQ(format(record, false), std::string(Stamp) + std::string(row.tail)) << row.what;
  }
}

// A method without a colour of its own gets the reset code in the colour's place, so the field
// keeps its shape of code, padded text, reset. The status colour is chosen separately: 404 has a
// yellow background where 200 has a green one.
TEST_F(AccessRecordTest, ColouredMethodOutsideTheTableGetsTheResetSequence) {
  AccessRecord record = healthRecord();
  record.status = 404;
  record.method = "PROPFIND";
  EXPECT_EQ(format(record, true),
            std::string(Stamp) +
                " |\x1b[90;43m 404 \x1b[0m|         1.5ms |        10.0.0.7 |\x1b[0m PROPFIND \x1b[0m \"/health\"\n");
}

TEST_F(AccessRecordTest, ErrorLinesFollowInOrder) {
  std::vector<RecordedError> errors;
  // Ten errors, because the number is padded to two digits: 1 to 9 print as #01 to #09, and 10 is
  // the first without a leading zero. The kind does not show in the output.
  for (int i = 1; i <= 10; ++i) errors.push_back({RecordedError::Kind::Private, "write: broken pipe #" + std::to_string(i)});
  AccessRecord record = healthRecord();
  record.errors = errors;
  const std::string out = format(record, false);
  std::string want = std::string(Stamp) + " | 200 |         1.5ms |        10.0.0.7 | GET      \"/health\"\n";
  for (int i = 1; i <= 9; ++i) want += "Error #0" + std::to_string(i) + ": write: broken pipe #" + std::to_string(i) + "\n";
  want += "Error #10: write: broken pipe #10\n";
  EXPECT_EQ(out, want);
}

// The function must neither clear the buffer nor add a separator. Each record brings its own
// newline, so two calls give two complete lines after the earlier text.
TEST_F(AccessRecordTest, AppendsToTheCallersBuffer) {
  std::string out = "earlier\n";
  appendAccessRecord(out, healthRecord(), false);
  appendAccessRecord(out, healthRecord(), false);
  const std::string line = std::string(Stamp) + " | 200 |         1.5ms |        10.0.0.7 | GET      \"/health\"\n";
  EXPECT_EQ(out, "earlier\n" + line + line);
}

}  // namespace
}  // namespace gatehouse::web::detail
