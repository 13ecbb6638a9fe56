// Execution errors: location, node and message; partial output; depth bounds on a small stack.
#include "tmpl/exec.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "tmpl_support.hpp"

namespace gatehouse::tmpl {
namespace {

using testing::json;
using testing::render;

// Unlike a preparation failure, which leaves the sink empty, an error met while running cannot
// take back what was printed before it.
TEST(ExecErrors, OutputBeforeTheErrorStaysWritten) {
  auto result = render("a{{index .l 5}}b", json(R"({"l":[1]})"));
  EXPECT_EQ(result.output, "a");
  // Columns count from zero: 'a' is 0, the braces are 1 and 2, and index stands at 3.
  EXPECT_EQ(result.error,
            "template: t.tmpl:1:3: executing \"t.tmpl\" at <index .l 5>: error calling index: index out of range: 5");
}

TEST(ExecErrors, LocationNodeAndTemplate) {
  struct Row {
    const char* text;
    const char* data;
    const char* want;
  };
  // The location names the parsed template, while "executing" names the one that is running, as
  // the row with template "d" shows. Node text is cut after 20 characters: "index .l 12345678901"
  // is followed by dots.
  const Row rows[] = {
      {"x\n  yy{{.s.x}}", R"({"s":"str"})",
       "template: t.tmpl:2:6: executing \"t.tmpl\" at <.s.x>: can't evaluate field x in type string"},
      {"{{printf \"%d\" (index .l 123456789012)}}", R"({"l":[]})",
       "template: t.tmpl:1:15: executing \"t.tmpl\" at <index .l 12345678901...>: error calling index: index out of range: "
       "123456789012"},
      {"{{define \"d\"}}\n{{len .}}{{end}}{{template \"d\" 3}}", nullptr,
       "template: t.tmpl:2:2: executing \"d\" at <len .>: error calling len: len of type int"},
      {"{{not 1 2}}", nullptr, "template: t.tmpl:1:2: executing \"t.tmpl\" at <not 1 2>: wrong number of args for not: want 1 got 2"},
      {"{{range .}}{{end}}", "\"abc\"", "template: t.tmpl:1:8: executing \"t.tmpl\" at <.>: range can't iterate over abc"},
      {"{{  1  |  print  5  }}", nullptr, "(none)"},
  };
  for (const Row& row : rows) {
    // A null data pointer stands for a nil value and must not reach json.
    auto result = render(row.text, row.data ? json(row.data) : Value());
    EXPECT_EQ(result.error.empty() ? "(none)" : result.error, row.want) << row.text;
  }
}

TEST(ExecErrors, SetLevelFailures) {
  Set set;
  ASSERT_TRUE(set.parse("t.tmpl", "x"));
  testing::StringSink sink;
  auto missing = set.execute("nope", Value(), sink);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Error::Kind::Undefined);
  EXPECT_EQ(missing.error().message, "template: \"nope\" is undefined");
  auto root = set.execute("", Value(), sink);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message, "template: \"\" is an incomplete or empty template");
  EXPECT_EQ(sink.text, "");
}

// Runs `work` on a thread whose stack is as small as a connection task's.
void onSmallStack(std::function<void()> work) {
  // The default stack could hide recursion that uses too much of it, so the size is set explicitly
  // to 256 KiB.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // The lambda captures nothing, because only then does it convert to the plain function pointer
  // that pthread_create takes.
  auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &work), 0);
  // The thread uses work through its address, so this function must not return before the thread
  // has ended.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

const char* kListTemplate =
    "{{define \"list\"}}{{if .}}<i>{{index . 0}}</i>{{template \"list\" (slice . 1)}}{{end}}{{end}}{{template \"list\" .}}";

Value numbers(int n) {
  Value::List list;
  for (int i = 0; i < n; ++i) list.emplace_back(i);
  return Value(std::move(list));
}

TEST(ExecErrors, DepthIsBoundedOnASmallStack) {
  testing::Rendered deepest, tooDeep, endless, nested, ranges;
  // Declared out here because the thread only fills them in; they are checked after the join.
  Value deepList;
  // Each pass wraps the previous value in a new list, giving 149 nested lists around a nil.
  for (int i = 0; i < 149; ++i) deepList = Value(Value::List{deepList});
  onSmallStack([&] {
    ranges = render("{{define \"r\"}}{{range .}}[{{template \"r\" .}}]{{end}}{{end}}{{template \"r\" .}}", deepList);
    deepest = render(kListTemplate, numbers(149));  // two levels per call (call, if body) plus one
    // 149 items need 2 * 149 + 1 = 299 levels and 150 items need 301, so the two runs sit on
    // either side of the limit of 300.
    tooDeep = render(kListTemplate, numbers(150));
    endless = render("{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}");
    std::string text;
    for (int i = 0; i < 98; ++i) text += "{{with (print (print 1))}}";  // the parse nesting limit, 100
    text += "{{.}}";
    for (int i = 0; i < 98; ++i) text += "{{end}}";
    nested = render(text);
  });
  EXPECT_EQ(deepest.error, "");
  // Each item adds 7 characters of tags. The numbers 0 to 9 have one digit, 10 to 99 two, and 100
  // to 148 three.
  EXPECT_EQ(deepest.output.size(), 149 * 7 + 10 * 1 + 90 * 2 + 49 * 3);
  EXPECT_NE(tooDeep.error.find("exceeded maximum template depth (300)"), std::string::npos) << tooDeep.error;
  EXPECT_NE(endless.error.find("exceeded maximum template depth (300)"), std::string::npos) << endless.error;
  EXPECT_EQ(ranges.error, "");
  EXPECT_EQ(ranges.output, std::string(149, '[') + std::string(149, ']'));
  EXPECT_EQ(nested.error, "");
  EXPECT_EQ(nested.output, "1");
}

// A sink that fails, as a broken client connection does: the exception passes through untouched.
TEST(ExecErrors, SinkExceptionsPassThrough) {
  struct Broken final : Sink {
    void write(std::string_view) override { throw std::runtime_error("broken pipe"); }
  };
  Set set;
  ASSERT_TRUE(set.parse("t.tmpl", "hello {{.}}"));
  Broken sink;
  EXPECT_THROW(static_cast<void>(set.execute("t.tmpl", Value("x"), sink)), std::runtime_error);
  // Runs again on the same Set: an exception during the first run must not leave it in a state
  // that changes the second.
  EXPECT_THROW(static_cast<void>(set.execute("t.tmpl", Value("x"), sink)), std::runtime_error);
}

TEST(ExecErrors, OutputComesInLargeChunks) {
  Set set;
  ASSERT_TRUE(set.parse("t.tmpl", "{{range .}}0123456789{{.}}{{end}}"));
  testing::StringSink sink;
  ASSERT_TRUE(set.execute("t.tmpl", numbers(2000), sink));
  EXPECT_EQ(sink.text.size(), 2000 * 10 + 10 * 1 + 90 * 2 + 900 * 3 + 1000 * 4);
  // The output is 26,890 bytes, a little over three chunks of 8,192, so four writes are enough.
  // One write per action would take thousands.
  EXPECT_LE(sink.writes, 4);  // 8 KiB chunks
}

}  // namespace
}  // namespace gatehouse::tmpl
