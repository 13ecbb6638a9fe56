// Values: print forms (floats above all), truth, and the JSON text used in scripts.
#include "tmpl/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gatehouse::tmpl {
namespace {

// Lets rows write lists inline: list({}) is empty, while list({Value()}) holds one nil. The truth
// test relies on that difference.
Value list(std::initializer_list<Value> v) { return Value(Value::List(v)); }

// The rows fix both ends of the plain notation: 100000 and 0.0001 are written out, 1000000 and
// 0.00001 get an exponent of at least two digits. Negative zero keeps its sign.
TEST(Values, FloatPrintForm) {
  const std::pair<double, std::string_view> rows[] = {
      {3.0, "3"},         {1.5, "1.5"},           {100000.0, "100000"}, {1000000.0, "1e+06"},
      {1234567.0, "1.234567e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-0.25, "-0.25"},
      {0.0, "0"},         {-0.0, "-0"},           {0.1, "0.1"},         {123456.7, "123456.7"},
      {1e100, "1e+100"},  {5e-324, "5e-324"},     {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "+Inf"}, {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [d, want] : rows) EXPECT_EQ(printForm(Value(d)), want) << d;
}

TEST(Values, PrintFormOfEachKind) {
  // "b" is inserted before "a" so that the sorted output cannot come from insertion order.
  Value::Map map{{"b", Value("x")}, {"a", list({Value(1), Value()})}, {"\xC3\xA9", Value(true)}};
  EXPECT_EQ(printForm(Value()), "<nil>");
  EXPECT_EQ(printForm(Value(false)), "false");
  // Written as a subtraction because the positive literal 9223372036854775808 does not fit a
  // signed 64-bit integer.
  EXPECT_EQ(printForm(Value(std::int64_t{-9223372036854775807 - 1})), "-9223372036854775808");
  EXPECT_EQ(printForm(Value("s")), "s");
  EXPECT_EQ(printForm(Value(map)), "map[a:[1 <nil>] b:x \xC3\xA9:true]");  // keys in byte order
  std::string text;
  // Nil adds nothing here, although printForm gives "<nil>" for it.
  appendText(text, Value());
  appendText(text, Value("a"));
  appendText(text, Value(2.5));
  EXPECT_EQ(text, "a2.5");
}

// For containers only the size counts: a list holding one nil and a map with an empty key are both
// true.
TEST(Values, Truth) {
  for (const Value& v : {Value(), Value(false), Value(0), Value(0.0), Value(""), list({}), Value(Value::Map{})}) {
    EXPECT_FALSE(isTrue(v)) << printForm(v);
  }
  for (const Value& v : {Value(true), Value(-1), Value(0.5), Value(" "), list({Value()}), Value(Value::Map{{"", Value()}})}) {
    EXPECT_TRUE(isTrue(v)) << printForm(v);
  }
}

TEST(Values, Json) {
  const std::pair<Value, std::string_view> rows[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(42), "42"},
      {Value(1.5e-7), "1.5e-7"},
      {Value(1e21), "1e+21"},
      {Value(1e20), "100000000000000000000"},
      {Value(0.000001), "0.000001"},
      {Value(-0.5), "-0.5"},
      {Value("</script><b>\"x\"&\xE2\x80\xA8\xE2\x80\xA9\\\n\r\t\b\f\x01\xFF\xC3\xA9"),
       "\"\\u003c/script\\u003e\\u003cb\\u003e\\\"x\\\"\\u0026\\u2028\\u2029\\\\\\n\\r\\t\\b\\f\\u0001\\ufffd\xC3\xA9\""},
      {list({Value(1), Value("a"), Value()}), "[1,\"a\",null]"},
      {Value(Value::Map{{"k", Value("v")}, {"<", Value(Value::Map{})}}), "{\"\\u003c\":{},\"k\":\"v\"}"},
  };
  for (const auto& [value, want] : rows) {
    std::string out;
    appendJson(out, value);
    EXPECT_EQ(out, want);
  }
}

}  // namespace
}  // namespace gatehouse::tmpl
