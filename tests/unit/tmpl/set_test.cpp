// Template sets: definition rules between and within files, names, freezing, concurrent execution.
#include "tmpl/set.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "tmpl_support.hpp"

namespace gatehouse::tmpl {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Files are parsed in the order given, which matters because that order decides which definition
// of a name stands. A parse failure is reported but does not stop the remaining files.
std::unique_ptr<Set> setOf(const Files& files) {
  auto set = std::make_unique<Set>();
  for (const auto& [name, text] : files) {
    auto parsed = set->parse(name, text);
    EXPECT_TRUE(parsed) << name << ": " << (parsed ? "" : parsed.error().message);
  }
  return set;
}

// Returns the output or, on failure, only the message after "E: "; anything already written to the
// sink is dropped.
std::string run(const Set& set, std::string_view name, const Value& data = Value()) {
  testing::StringSink sink;
  auto executed = set.execute(name, data, sink);
  if (!executed) return "E: " + executed.error().message;
  return sink.text;
}

TEST(Sets, DefinitionRules) {
  struct Row {
    const char* why;
    Files files;
    const char* name;
    const char* want;
  };
  // Empty means white space and comments only, including Unicode spaces such as U+00A0 and U+2003.
  // A variable declaration prints nothing yet counts as content, so it replaces "A" and renders
  // "". Two empty definitions are settled differently by place: between files the earlier one
  // stays (" "), within one file the later one stands ("\n"). A file body follows the same rules,
  // so a blank body leaves a define of the file's own name in place.
  const Row rows[] = {
      {"empty never displaces", {{"a.tmpl", "{{define \"x\"}}A{{end}}"}, {"b.tmpl", "{{define \"x\"}} {{/* c */}} {{end}}"}}, "x", "A"},
      {"later replaces", {{"a.tmpl", "{{define \"x\"}}A{{end}}"}, {"b.tmpl", "{{define \"x\"}}B{{end}}"}}, "x", "B"},
      {"same base name, later wins", {{"x.tmpl", "1"}, {"x.tmpl", "2"}}, "x.tmpl", "2"},
      {"same base name, empty later", {{"x.tmpl", "1"}, {"x.tmpl", " \n"}}, "x.tmpl", "1"},
      {"empty does not replace empty", {{"a.tmpl", "{{define \"x\"}} {{end}}"}, {"b.tmpl", "{{define \"x\"}}\t{{end}}"}}, "x", " "},
      {"in one file: content after empty", {{"t.tmpl", "{{define \"x\"}} {{end}}{{define \"x\"}}Y{{end}}"}}, "x", "Y"},
      {"in one file: empty after content", {{"t.tmpl", "{{define \"x\"}}Y{{end}}{{define \"x\"}}{{/* c */}}{{end}}"}}, "x", "Y"},
      {"in one file: both empty, later stands", {{"t.tmpl", "{{define \"x\"}} {{end}}{{define \"x\"}}\n{{end}}"}}, "x", "\n"},
      {"block default", {{"a.tmpl", "[{{block \"b\" .}}def{{end}}]"}}, "a.tmpl", "[def]"},
      {"block overridden", {{"a.tmpl", "[{{block \"b\" .}}def{{end}}]"}, {"b.tmpl", "{{define \"b\"}}new{{end}}"}}, "a.tmpl", "[new]"},
      {"a define names the file's own body", {{"t.tmpl", "{{define \"t.tmpl\"}}D{{end}}  "}}, "t.tmpl", "D"},
      {"file body replaces an earlier define", {{"a.tmpl", "{{define \"b.tmpl\"}}D{{end}}"}, {"b.tmpl", "F"}}, "b.tmpl", "F"},
      {"white space of all kinds is empty", {{"a.tmpl", "{{define \"x\"}}A{{end}}"}, {"b.tmpl", "{{define \"x\"}}\xC2\xA0\xE2\x80\x83\v\f\r\n{{end}}"}}, "x", "A"},
      {"a declaration is content", {{"a.tmpl", "{{define \"x\"}}A{{end}}"}, {"b.tmpl", "{{define \"x\"}}{{$v := 1}}{{end}}"}}, "x", ""},
  };
  for (const Row& row : rows) {
    // Each row needs a fresh set, because executing one closes it to further parsing.
    auto set = setOf(row.files);
    EXPECT_EQ(run(*set, row.name), row.want) << row.why;
  }
}

TEST(Sets, DefinitionsInOneFileThatClash) {
  Set set;
  ASSERT_TRUE(set.parse("a.tmpl", "{{define \"x\"}}A{{end}}"));
  // Both definitions of x have content, which is what makes them clash; with either one empty the
  // file would be accepted.
  auto parsed = set.parse("b.tmpl", "{{define \"x\"}}1{{end}}\n{{define \"x\"}}2{{end}}{{define \"y\"}}{{end}}");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "template: b.tmpl:2: template: multiple definition of template \"x\"");
  // Neither b.tmpl nor y was added, so a file is taken whole or not at all.
  EXPECT_EQ(set.names(), (std::vector<std::string>{"", "a.tmpl", "x"}));  // unchanged by the failed parse
  EXPECT_EQ(run(set, "x"), "A");
}

TEST(Sets, NamesAndLifecycle) {
  auto set = setOf({{"a.tmpl", "{{define \"x\"}}A{{end}}"}, {"b.tmpl", "{{define \"x\"}} {{/* c */}} {{end}}"}});
  EXPECT_EQ(set->names(), (std::vector<std::string>{"", "a.tmpl", "b.tmpl", "x"}));
  EXPECT_TRUE(set->defined(""));
  EXPECT_TRUE(set->defined("b.tmpl"));
  EXPECT_FALSE(set->defined("nope"));
  EXPECT_EQ(run(*set, "nope"), "E: template: \"nope\" is undefined");
  // The empty name counts as defined but has no body to run, so it gives a different error from an
  // unknown name.
  EXPECT_EQ(run(*set, ""), "E: template: \"\" is an incomplete or empty template");
  // Both runs above ended in errors, and the set is closed to new files all the same.
  auto late = set->parse("c.tmpl", "x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "template: cannot parse after execute");
  EXPECT_FALSE(set->defined("c.tmpl"));
}

TEST(Sets, PreparationFailureSticks) {
  // The text ends inside the href value, so the template cannot be prepared for escaping.
  auto set = setOf({{"t.tmpl", "<a href=\"{{.}}"}, {"ok.tmpl", "fine"}});
  // The second attempt has to give the same error from the first result: the count checked after
  // the loop is still 1.
  for (int i = 0; i < 2; ++i) {
    testing::StringSink sink;
    auto executed = set->execute("t.tmpl", Value("x"), sink);
    ASSERT_FALSE(executed);
    EXPECT_EQ(executed.error().kind, Error::Kind::Prepare);
    EXPECT_NE(executed.error().message.find("ends in a non-text context"), std::string::npos) << executed.error().message;
    // Preparation comes before output, so not even the leading "<a" reaches the sink.
    EXPECT_EQ(sink.text, "");
  }
  EXPECT_EQ(set->preparationCount(), 1u);
  EXPECT_EQ(run(*set, "ok.tmpl"), "fine");  // a broken template nobody calls does no harm
}

TEST(Sets, ConcurrentRendersPrepareOnce) {
  auto set = setOf({{"t.tmpl", "{{define \"row\"}}<li title=\"{{.}}\">{{.}}</li>{{end}}"
                               "<ul>{{range $k, $v := .}}{{template \"row\" $v}}{{end}}</ul>"}});
  Value data = testing::json(R"({"a":"<x>","b":"\"q\"","c":"plain"})");
  // The expected text comes from a second set, so that the shared one is still unprepared when the
  // threads start and they compete for its first preparation.
  const std::string want = run(*setOf({{"t.tmpl", "{{define \"row\"}}<li title=\"{{.}}\">{{.}}</li>{{end}}"
                                                  "<ul>{{range $k, $v := .}}{{template \"row\" $v}}{{end}}</ul>"}}),
                               "t.tmpl", data);
  std::vector<std::thread> threads;
  // Each thread adds only to its own element, so no lock is needed. With vector<bool>,
  // neighbouring elements could share a byte and the writes would race.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing t; the other captures are
    // references, valid until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) mismatches[t] += run(*set, "t.tmpl", data) != want;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0);
  // 8000 renders on 8 threads led to a single preparation.
  EXPECT_EQ(set->preparationCount(), 1u);
  EXPECT_EQ(want, "<ul><li title=\"&lt;x&gt;\">&lt;x&gt;</li><li title=\"&#34;q&#34;\">&#34;q&#34;</li>"
                  "<li title=\"plain\">plain</li></ul>");
}

}  // namespace
}  // namespace gatehouse::tmpl
