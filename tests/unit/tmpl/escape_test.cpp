// Tests of preparation for escaping: publishing, reuse of prepared bodies, and the depth bound.
#include "tmpl/escape.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gatehouse::tmpl {
namespace {

class Templates {
 public:
  void add(std::string name, const char* file, ast::List body) {
    bodies_.emplace_back(std::move(name), std::move(body));
    files_.push_back(file);
  }
  TemplateLookup lookup() const {
    return [this](std::string_view name) -> std::optional<TemplateSource> {
      for (std::size_t i = 0; i < bodies_.size(); ++i) {
        if (bodies_[i].first == name) return TemplateSource{files_[i], &bodies_[i].second};
      }
      return std::nullopt;
    };
  }

 private:
  std::vector<std::pair<std::string, ast::List>> bodies_;
  std::vector<std::string> files_;
};

ast::Node textNode(std::string text) { return ast::Node{{}, ast::Text{std::move(text)}}; }
ast::Node callNode(std::string name) { return ast::Node{{}, ast::Call{"{{template}}", std::move(name), std::nullopt, nullptr}}; }

TEST(EscapeTest, PreparedBodiesArePublishedTogetherAndReused) {
  Templates templates;
  templates.add("page", "page.tmpl", ast::List{{textNode("<p>"), callNode("part"), textNode("</p>")}});
  templates.add("part", "part.tmpl", ast::List{{textNode("a < b")}});
  PreparedStore store;
  const auto page = prepare(templates.lookup(), "page", store);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(store.size(), 2u);  // the page and its callee in element text
  const auto& nodes = (*page)->body.nodes;
  ASSERT_EQ(nodes.size(), 3u);
  const auto& call = std::get<ast::Call>(nodes[1].kind);
  ASSERT_NE(call.callee, nullptr);
  EXPECT_EQ(std::get<ast::Text>(call.callee->body.nodes.at(0).kind).text, "a &lt; b");
  // The callee was prepared for element text, so preparing it by name costs nothing new.
  const auto part = prepare(templates.lookup(), "part", store);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(*part, call.callee);
  EXPECT_EQ(store.size(), 2u);
}

TEST(EscapeTest, FailedPreparationLeavesNothing) {
  Templates templates;
  templates.add("page", "page.tmpl", ast::List{{callNode("ok"), callNode("bad")}});
  templates.add("ok", "ok.tmpl", ast::List{{textNode("fine")}});
  templates.add("bad", "bad.tmpl", ast::List{{textNode("<a \"x\">")}});
  PreparedStore store;
  const auto page = prepare(templates.lookup(), "page", store);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().kind, Error::Kind::Prepare);
  EXPECT_EQ(page.error().message, "template: bad.tmpl:1: \"\\\"\" in attribute name: \" \\\"x\\\">\"");
  EXPECT_EQ(store.size(), 0u);
  const auto missing = prepare(templates.lookup(), "nope", store);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, Error::Kind::Undefined);
  EXPECT_EQ(missing.error().message, "template: \"nope\" is undefined");
}

// A chain of `count` templates, each calling the next; the last prints text.
Templates callChain(int count) {
  Templates templates;
  for (int i = 0; i < count; ++i) {
    templates.add("t" + std::to_string(i), "chain.tmpl", ast::List{{callNode("t" + std::to_string(i + 1))}});
  }
  templates.add("t" + std::to_string(count), "chain.tmpl", ast::List{{textNode("end")}});
  return templates;
}

TEST(EscapeTest, PreparationDepthIsBounded) {
  PreparedStore deepStore;
  const Templates deepest = callChain(299);
  EXPECT_TRUE(prepare(deepest.lookup(), "t0", deepStore).has_value());
  PreparedStore tooDeepStore;
  const Templates tooDeep = callChain(400);
  const auto result = prepare(tooDeep.lookup(), "t0", tooDeepStore);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("exceeded maximum template depth (300) while preparing \"t"), std::string::npos)
      << result.error().message;
}

// Each range body is escaped a second time from where its first pass ended. Nested ranges whose
// bodies end where they began must not repeat that work per level (2^60 passes would never end).
TEST(EscapeTest, NestedRangesArePreparedWithoutRepeatingTheirBodies) {
  ast::List body{{textNode("<p title=\"x\">y</p>")}};
  for (int level = 0; level < 60; ++level) {
    ast::List outer;
    outer.nodes.push_back(ast::Node{{}, ast::Range{ast::Pipe{}, std::move(body), ast::List{{textNode("none")}}}});
    body = std::move(outer);
  }
  Templates templates;
  templates.add("page", "page.tmpl", std::move(body));
  PreparedStore store;
  const auto page = prepare(templates.lookup(), "page", store);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(store.size(), 1u);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t StackSize = 1024 * 1024;  // sanitizer red zones make every frame larger
#else
constexpr std::size_t StackSize = 256 * 1024;
#endif

// Preparation runs on the connection's coroutine stack at the first render: the deepest accepted
// chain must fit in a small fixed stack.
TEST(EscapeTest, DeepestPreparationFitsASmallStack) {
  struct Job {
    Templates templates = callChain(299);
    bool prepared = false;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, StackSize);
  pthread_t thread;
  const auto body = [](void* argument) -> void* {
    auto* work = static_cast<Job*>(argument);
    PreparedStore store;
    work->prepared = prepare(work->templates.lookup(), "t0", store).has_value();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(job.prepared);
}

}  // namespace
}  // namespace gatehouse::tmpl
