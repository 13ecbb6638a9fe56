// Request context: recorded status, the commit, chain control, and the not-found answer.
#include "web/context.hpp"

#include <gtest/gtest.h>

#include "http/connection_error.hpp"
#include "web/context_pool.hpp"
#include "web/mode.hpp"
#include "web/not_found.hpp"
#include "fake_writer.hpp"

namespace gatehouse::web {
namespace {

using fakes::FakeWriter;

// Drives request contexts through small handler chains against an in-memory writer and compares
// two statuses: the one the writer received and the one the context holds at the end. runRoute
// builds a pooled context over the writer, runs the chain with next(), commits, and copies the
// status out before the context goes away. The commit has to follow the chain, because a handler
// that writes nothing gets its head sent only there. The not-found tests build the context
// themselves and never call next(), since answerNotFound runs the chain.
struct Served {
  FakeWriter writer;
  int recordedStatus = 0;
  std::vector<std::string> trail;
};

// Runs `chain` the way the engine runs a route: next(), then the commit after the chain.
void runRoute(Served& served, const Chain& chain, http::Request request = {}) {
  PooledContext context(request, served.writer, &chain, nullptr);
  context->next();
  context->commit();
  served.recordedStatus = context->status();
}

// The first write, even an empty one, fixes the status the client sees; setStatus afterwards
// changes only the recorded one. In the "later status" row, 201 is set, "a" sends it, and 500 is
// then recorded, which gives committed 201 and recorded 500.
TEST(Context, StatusIsRecordedAndCommittedAtTheFirstWrite) {
  struct Case {
    const char* name;
    HandlerFunc handler;
    int committed, recorded;
    std::string_view body;
  };
  const Case cases[] = {
      {"nothing written: 200 after the chain", [](Context&) {}, 200, 200, ""},
      {"status only: committed after the chain", [](Context& c) { c.setStatus(204); }, 204, 204, ""},
      {"empty write commits", [](Context& c) { c.write(""); c.setStatus(500); }, 200, 500, ""},
      {"later status recorded, not sent", [](Context& c) { c.setStatus(201); c.write("a"); c.setStatus(500); }, 201, 500, "a"},
      {"last status before the write wins", [](Context& c) { c.setStatus(500); c.setStatus(404); c.write("b"); }, 404, 404, "b"},
      {"text answer", [](Context& c) { c.string(200, "healthy"); }, 200, 200, "healthy"},
      {"text is not a format", [](Context& c) { c.string(418, "%d {} %s"); }, 418, 418, "%d {} %s"},
  };
  for (const Case& c : cases) {
    Served served;
    // The temporary chain lives until the end of this statement, so the address runRoute gives to
    // the context stays valid for the whole run.
    runRoute(served, Chain{{c.handler, "h"}});
    EXPECT_EQ(served.writer.committedStatus, c.committed) << c.name;
    EXPECT_EQ(served.recordedStatus, c.recorded) << c.name;
    EXPECT_EQ(served.writer.body, c.body) << c.name;
  }
}

TEST(Context, TextAnswerKeepsAContentTypeThatIsPresent) {
  // Two writers are needed because header fields stay in a FakeWriter, and the default type from
  // the first run would otherwise count as present in the second.
  Served plain, preset;
  runRoute(plain, Chain{{[](Context& c) { c.string(200, "x"); }, "h"}});
  EXPECT_EQ(plain.writer.fields.get("Content-Type"), "text/plain; charset=utf-8");
  runRoute(preset, Chain{{[](Context& c) {
                            c.headers().set("Content-Type", "application/x-custom");
                            c.string(200, "x");
                          },
                          "h"}});
  EXPECT_EQ(preset.writer.fields.get("Content-Type"), "application/x-custom");
}

TEST(Context, ChainRunsInOrderAndAbortStopsIt) {
  Served served;
  std::vector<std::string> trail;
  // The guard aborts only on its way out, after the handler has run, so that abort has nothing
  // left to stop and "logger out" still follows.
  Chain chain{
      {[&](Context& c) { trail.push_back("logger in"); c.next(); trail.push_back("logger out"); }, "logger"},
      {[&](Context& c) { trail.push_back("guard in"); c.next(); trail.push_back("guard out"); c.abort(); }, "guard"},
      {[&](Context&) { trail.push_back("handler"); }, "handler"},
  };
  runRoute(served, chain);
  EXPECT_EQ(trail, (std::vector<std::string>{"logger in", "guard in", "handler", "guard out", "logger out"}));

  // Both chains capture the same trail by reference, so it has to be emptied before the second
  // run.
  trail.clear();
  Chain stopping{
      {[&](Context& c) { trail.push_back("first"); c.abort(); EXPECT_TRUE(c.aborted()); }, "first"},
      {[&](Context&) { trail.push_back("never"); }, "second"},
  };
  runRoute(served, stopping);
  EXPECT_EQ(trail, (std::vector<std::string>{"first"}));
}

// When a handler returns without calling next(), the chain moves on to the following one; only
// abort() keeps later handlers from running.
TEST(Context, HandlersThatDoNotCallNextStillRunInTurn) {
  Served served;
  std::string order;
  Chain chain{{[&](Context&) { order += "a"; }, "a"}, {[&](Context&) { order += "b"; }, "b"}};
  runRoute(served, chain);
  EXPECT_EQ(order, "ab");
}

TEST(ContextPool, NothingOfARequestSurvivesIntoTheNext) {
  FakeWriter first, second;
  http::Request request;
  Chain chain{{[](Context&) {}, "h"}};
  {
    // The inner block ends this context's use before the next one is made, so the pool can hand
    // the same object out again. Status, errors, abort flag and writer are all changed from their
    // defaults first, so that a leftover would show.
    PooledContext context(request, first, &chain, nullptr);
    context->setStatus(500);
    context->recordError({RecordedError::Kind::Private, "write: broken pipe"});
    context->abort();
  }
  PooledContext context(request, second, &chain, nullptr);
  EXPECT_EQ(context->status(), 200);
  EXPECT_TRUE(context->errors().empty());
  EXPECT_FALSE(context->aborted());
  EXPECT_EQ(&context->writer(), &second);
}

TEST(NotFound, AnswersAfterTheChainUnlessTheChainAnswered) {
  struct Case {
    const char* name;
    HandlerFunc middleware;
    int committed, recorded;
    std::string_view body, contentType;
  };
  // The 404 is in place before the chain runs, which is why a middleware that writes "own" sends
  // 404 without setting it. The standard text follows only if the status is still 404 and nothing
  // was written: a chain that sets 500 gets an empty body and no content type.
  const Case cases[] = {
      {"plain chain", [](Context& c) { c.next(); }, 404, 404, "404 page not found", "text/plain"},
      {"chain set another status", [](Context& c) { c.setStatus(500); }, 500, 500, "", ""},
      {"chain wrote its own answer", [](Context& c) { c.write("own"); }, 404, 404, "own", ""},
  };
  for (const Case& c : cases) {
    FakeWriter writer;
    http::Request request;
    Chain chain{{c.middleware, "m"}};
    PooledContext context(request, writer, &chain, nullptr);
    answerNotFound(*context);
    EXPECT_EQ(writer.committedStatus, c.committed) << c.name;
    EXPECT_EQ(context->status(), c.recorded) << c.name;
    EXPECT_EQ(writer.body, c.body) << c.name;
    EXPECT_EQ(writer.fields.get("Content-Type"), c.contentType) << c.name;
  }
}

TEST(NotFound, ABodyThatCannotBeWrittenEndsTheRequestQuietly) {
  FakeWriter writer;
  // The fake takes the head before it throws on the body, so 404 is committed while the body stays
  // empty. The error must not leave answerNotFound.
  writer.broken = true;
  http::Request request;
  Chain chain{{[](Context& c) { c.next(); }, "m"}};
  PooledContext context(request, writer, &chain, nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(answerNotFound(*context));
  std::string notes = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(writer.committedStatus, 404);
  EXPECT_EQ(writer.body, "");
  if (isDebugging()) {
    EXPECT_EQ(notes,
              "[GATEHOUSE-debug] cannot write message to writer during serve error: write tcp "
              "127.0.0.1:8080->127.0.0.1:5000: write: broken pipe\n");
  }
}

// After the commit a new status is compared with the recorded one, not with the one sent. Here 200
// equals 200 and is silent, the first 500 prints the note, and the second 500 matches the 500 now
// recorded, so exactly one line is expected.
TEST(Context, StatusAfterTheCommitIsNotedOnlyWhenItDiffers) {
  Served served;
  ::testing::internal::CaptureStdout();
  runRoute(served, Chain{{[](Context& c) {
                            c.setStatus(500);  // before the commit: recorded silently
                            c.setStatus(200);
                            c.write("part");
                            c.setStatus(200);  // the same status: nothing to say
                            c.setStatus(500);
                            c.setStatus(500);
                          },
                          "h"}});
  std::string notes = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(served.writer.committedStatus, 200);
  EXPECT_EQ(served.recordedStatus, 500);
  if (isDebugging()) {
    EXPECT_EQ(notes, "[GATEHOUSE-debug] [WARNING] Headers were already written. Wanted to override status code 200 with 500\n");
  }
}

}  // namespace
}  // namespace gatehouse::web
