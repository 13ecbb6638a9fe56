// Stack traces of failure reports: short function names, source lines, files that can't be read.
#include "web/detail/trace_format.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace gatehouse::web::detail {
namespace {

// The order of steps matters. The clone suffix can't take part in the cut at the first ".", or
// "foo() [clone .cold]" would become "cold]". Middle dots are replaced after that cut: "x/pkg.f·g"
// loses "x/", then "pkg.", and only then becomes "f.g".
TEST(ShortFunctionName, CutsPathAndFirstQualifier) {
  struct {
    std::string_view full;
    std::string_view shortName;
  } cases[] = {
      {"gatehouse::serveLoginPage(gatehouse::web::Context&)", "gatehouse::serveLoginPage(gatehouse::web::Context&)"},
      {"lib/tmpl/exec.Engine.run", "Engine.run"},                       // path, then first qualifier
      {"web.serve", "serve"},
      {"a/b.c.d", "c.d"},                                                // only the first "." goes
      {"pkg\u00b7inner\u00b7fn", "pkg.inner.fn"},                       // middle dots read as "."
      {"x/pkg.f\u00b7g", "f.g"},
      {"operator/(Money, int)", "(Money, int)"},                         // the rule is textual
      {"foo() [clone .cold]", "foo()"},                                  // compiler's copies of foo
      {"ns::f(int) [clone .constprop.0] [clone .isra.0]", "ns::f(int)"},
      {"lib/x.f() [clone .cold]", "f()"},
      {"plain", "plain"},
      {"", "???"},                                                       // no function found
  };
  for (const auto& c : cases) EXPECT_EQ(shortFunctionName(c.full), c.shortName) << c.full;
}

TEST(SourceLine, CountsFromOneAndTrims) {
  const std::string_view text = "first\n\t  second line \r\n\nlast";
  struct {
    int number;
    std::string_view line;
  } cases[] = {
      {1, "first"}, {2, "second line"}, {3, ""}, {4, "last"},
      {0, "???"},   // below 1
      {-3, "???"},
      {5, "???"},   // past the last piece
  };
  for (const auto& c : cases) EXPECT_EQ(sourceLine(text, c.number), c.line) << c.number;
}

TEST(SourceLine, ATrailingLineFeedLeavesAnEmptyLastPiece) {
  EXPECT_EQ(sourceLine("a\nb\n", 3), "");
  EXPECT_EQ(sourceLine("a\nb\n", 4), "???");
  EXPECT_EQ(sourceLine("", 1), "");
}

class FormatTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the string must be modifiable and must
    // end with them; afterwards it holds the real directory name.
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "trace_format_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the path is returned. Binary mode keeps line endings as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(FormatTrace, ReadableMissingAndOutOfRangeFrames) {
  const std::string page = write("page.cpp", "// page\nvoid render() {\n    explode();   \n}\n");
  const std::string missing = (dir_ / "gone.cpp").string();
  const std::vector<base::Frame> frames = {
      {0x4011a0, page, 3, "gatehouse::render()"},
      {0x7f00dead, missing, 12, "gatehouse::gone()"},
      {0x4011ff, page, 9, "gatehouse::render()"},
      {0x4012, page, 2, ""},
      {0x1, "", 0, ""},
  };
  EXPECT_EQ(formatTrace(frames),
            page + ":3 (0x4011a0)\n\tgatehouse::render(): explode();\n" +
            missing + ":12 (0x7f00dead)\n" +
            page + ":9 (0x4011ff)\n\tgatehouse::render(): ???\n" +
            page + ":2 (0x4012)\n\t???: void render() {\n" +
            "???:0 (0x1)\n");
}

TEST_F(FormatTrace, AlternatingFilesEachShowTheirOwnLines) {
  const std::string a = write("a.cpp", "a1\na2\n");
  const std::string b = write("b.cpp", "b1\nb2\n");
  // Returning to the first file after the second must show "a1", not "b1", and the last frame
  // stays in the same file but needs another line. Text kept from an earlier frame must therefore
  // match both file and line.
  const std::vector<base::Frame> frames = {{1, a, 2, "fa"}, {2, b, 1, "fb"}, {3, a, 1, "fa"}, {4, a, 2, "fa"}};
  EXPECT_EQ(formatTrace(frames), a + ":2 (0x1)\n\tfa: a2\n" + b + ":1 (0x2)\n\tfb: b1\n" + a +
                                     ":1 (0x3)\n\tfa: a1\n" + a + ":2 (0x4)\n\tfa: a2\n");
}

TEST_F(FormatTrace, ADirectoryIsAFileThatCannotBeRead) {
  // On Linux a directory can be opened for reading and fail only when read, so a successful open
  // isn't enough to print a source line.
  const std::vector<base::Frame> frames = {{0x10, dir_.string(), 1, "f"}};
  EXPECT_EQ(formatTrace(frames), dir_.string() + ":1 (0x10)\n");
}

}  // namespace
}  // namespace gatehouse::web::detail
