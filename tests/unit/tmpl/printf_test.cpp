// printf: flags, width, precision and verbs over template values, and the problem markers.
#include "tmpl/format.hpp"

#include <gtest/gtest.h>

#include "tmpl_support.hpp"

namespace gatehouse::tmpl {
namespace {

// Wraps the elements in one list value, so a row can pass a list as a single argument.
Value list(std::initializer_list<Value> v) { return Value(Value::List(v)); }

TEST(Printf, Verbs) {
  struct Row {
    std::string_view format;
    std::vector<Value> args;
    std::string_view want;
  };
  // Zero padding counts the sign: -42 with %05d gives -0042. String width and precision count
  // characters, not bytes, so "é" with %5s gets four spaces. A verb given a list applies to each
  // element, and a bad element is marked in place: [x %!s(int=1)]. Problems never stop the output:
  // an explicit index, a star or an oversized width writes its marker, and the next argument is
  // then formatted without it, as in %!(BADWIDTH)2. With %v, precision means significant digits,
  // so %.4v of 3.14159265 is 3.142.
  const Row rows[] = {
      {"%5.1f|%-4s|%03d|%x|%X|%t|%v", {Value(3.14159), Value("ab"), Value(7), Value(255), Value("hi"), Value(true), list({Value(1), Value(2)})},
       "  3.1|ab  |007|ff|6869|true|[1 2]"},
      {"%6.2e|%c|%o|%b|%+d|%%", {Value(1234.5), Value(65), Value(8), Value(5), Value(3)}, "1.23e+03|A|10|101|+3|%"},
      {"%d|%5d|%-5d|%05d|%+05d|% d|%.3d|%x|%#x|%#o|%X", {Value(-7), Value(42), Value(42), Value(-42), Value(42), Value(5), Value(7), Value(-255), Value(255), Value(8), Value(255)},
       "-7|   42|42   |-0042|+0042| 5|007|-ff|0xff|010|FF"},
      {"%U|%#U|%q|%c|%q", {Value(0x41), Value(0x263A), Value(39), Value(0x1F600), Value(10)},
       "U+0041|U+263A '\xE2\x98\xBA'|'\\''|\xF0\x9F\x98\x80|'\\n'"},
      {"%e|%E|%f|%g|%G|%.3g|%g|%v|%8.3f|%-8.2f|%08.3f", {Value(1e6), Value(1.5), Value(2.0), Value(1e-7), Value(1e21), Value(3.14159), Value(100000.0), Value(0.1), Value(-3.14159), Value(2.5), Value(-1.5)},
       "1.000000e+06|1.500000E+00|2.000000|1e-07|1E+21|3.14|100000|0.1|  -3.142|2.50    |-001.500"},
      {"%s|%.2s|%5s|%-5s|%05s|%q|%x|% x|%#x|%.1x", {Value("é!"), Value("héllo"), Value("é"), Value("é"), Value("ab"), Value("a\"b\n\x01\xff"), Value("hi"), Value("hi"), Value("hi"), Value("hi")},
       "é!|hé|    é|é    |000ab|\"a\\\"b\\n\\x01\\xff\"|6869|68 69|0x6869|68"},
      {"%v|%d|%s|%v", {list({Value("a"), Value(1)}), list({Value(1), Value(2)}), list({Value("x"), Value(1)}), Value(Value::Map{{"k", Value(1)}, {"a", Value("b")}})},
       "[a 1]|[1 2]|[x %!s(int=1)]|map[a:b k:1]"},
      {"%v|%s|%d", {Value(), Value(), Value()}, "<nil>|%!s(<nil>)|%!d(<nil>)"},
      {"%d|%s %s", {Value("x"), Value("a")}, "%!d(string=x)|a %!s(MISSING)"},
      {"%s", {Value("a"), Value(1), Value()}, "a%!(EXTRA int=1, <nil>)"},
      {"%z|%x|%t|%5t", {Value(1), Value(1.5), Value("s"), Value(1)}, "%!z(int=1)|%!x(float=1.5)|%!t(string=s)|%!t(int=    1)"},
      {"abc%", {}, "abc%!(NOVERB)"},
      {"%[1]d|%*d|%.*d", {Value(1), Value(2), Value(3)}, "%!(BADINDEX)1|%!(BADWIDTH)2|%!(BADPREC)3"},
      {"%2000000d|", {Value(1)}, "%!(BADWIDTH)1|"},
      {"%v %v %v", {Value(true), Value(-0.0), Value(1e20)}, "true -0 1e+20"},
      {"%.4v|%10.3v|%.2v|%-6.1v|", {Value(3.14159265), Value(1234.5678), Value(1e6), Value(2.5)}, "3.142|  1.23e+03|1e+06|2     |"},
  };
  for (const Row& row : rows) {
    // The formatter appends, so each row needs an empty string of its own.
    std::string out;
    appendFormatted(out, row.format, row.args);
    EXPECT_EQ(out, row.want) << row.format;
  }
}

TEST(Printf, ThroughTheTemplate) {
  // The raw literal hands the backslashes to the template parser untouched.
  auto result = testing::render(R"({{printf "%q" "a\"b"}}|{{printf "%d|%s %s" "x" "a"}}|{{printf "%s" "a" 1}}|{{printf "%z" 1}})");
  EXPECT_EQ(result.error, "");
  // The result is escaped as element text after formatting: %q yields "a\"b" with its quotes, and
  // each quote then becomes &#34; while the backslash stays.
  EXPECT_EQ(result.output, "&#34;a\\&#34;b&#34;|%!d(string=x)|a %!s(MISSING)|a%!(EXTRA int=1)|%!z(int=1)");
}

}  // namespace
}  // namespace gatehouse::tmpl
