// The recovery middleware: which failures it answers with 500, which it records, what it reports.
#include "web/recovery.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/failure.hpp"
#include "http/connection_error.hpp"
#include "web/context_pool.hpp"
#include "web/mode.hpp"
#include "fake_writer.hpp"

namespace gatehouse::web {
namespace {

using fakes::FakeWriter;

// Checks the recovery middleware from the outside: what the client got, what the context recorded,
// and what was printed on standard error. Each test hands serve() a handler that throws or
// answers; serve() puts it between recovery() and a later handler, runs the chain and the commit,
// and fills an Outcome. The error built here is the one kind treated specially: with broken_pipe
// or connection_reset it counts as a lost client and is recorded, with another code it is an
// ordinary failure. Report tests then cut the fixed-width frame off and match the message behind
// it.
http::ConnectionError connectionError(std::errc code) {
  return http::ConnectionError("write", "127.0.0.1:8080", "127.0.0.1:40312", {"write", std::make_error_code(code)});
}

// Standard error goes to a file while a test runs, so that its reports can be read back.
class CapturedStderr {
 public:
  // The file is unlinked at once but stays usable through its descriptor, so nothing remains in
  // /tmp even if a test dies. The old standard error is duplicated before it is replaced, as the
  // destructor needs it to undo the swap.
  CapturedStderr() {
    char name[] = "/tmp/recovery_stderr_XXXXXX";
    file_ = ::mkstemp(name);
    ::unlink(name);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(file_, STDERR_FILENO);
  }
  ~CapturedStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(file_);
  }
  // Reads with pread and its own position, because file_ and standard error share one file offset
  // after dup2; a plain read would start where the writing stopped, and seeking back would make
  // later output overwrite earlier text.
  std::string text() const {
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(file_, buffer, sizeof buffer, at);
      if (got <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

// What is left of one run after its context is gone. The status and errors are copied out of the
// context, so tests can look at them once serve() has returned.
struct Outcome {
  FakeWriter writer;
  int recordedStatus = 0;
  std::vector<RecordedError> errors;
  bool laterHandlerRan = false;
  std::string report;
};

// Runs recovery, then `handler`, then a handler that must not run after a failure, the way the
// engine runs a route; the head is committed after the chain as the engine does.
void serve(Outcome& out, HandlerFunc handler) {
  // The request holds only a pointer to this vector, so it must outlive the context. The cookie
  // value is there to show that reports mask it.
  std::vector<http::Field> fields{{"Cookie", "session=secret"}};
  http::Request request;
  request.method = "GET";
  request.target = "/authentication/login";
  request.hasHost = true;
  request.host = "gate.example";
  request.fields = &fields;
  Chain chain{recovery(), {std::move(handler), "handler"}, {[&](Context&) { out.laterHandlerRan = true; }, "later"}};
  // The capture starts before the chain and is read after the context's block, while it is still
  // in place, so output from the context's end is included as well.
  CapturedStderr captured;
  {
    PooledContext context(request, out.writer, &chain, nullptr);
    context->next();
    context->commit();
    out.recordedStatus = context->status();
    out.errors = context->errors();
  }
  out.report = captured.text();
}

// Inlining would merge these functions into the calling lambda, and the trace tests look for their
// names in the innermost frame.
[[gnu::noinline]] void failInsideThisFile() { throw std::runtime_error("index out of range: 5"); }
[[gnu::noinline]] void raiseFailureInsideThisFile() { throw base::Failure("template: t:1: boom"); }

TEST(Recovery, AnswersFailuresWith500OrRecordsABrokenConnection) {
  struct Case {
    const char* name;
    HandlerFunc handler;
    int committed, recorded;
    std::string_view body;
    std::size_t errors;
  };
  // A failure records 500, but the client sees it only if no head was sent: after "<html>" has
  // gone out with 200, committed stays 200 and recorded becomes 500. A lost client keeps its
  // status and adds one error. The choice goes by the exception's type and code, so a
  // base::Failure with the same text as a broken pipe still yields 500, as does a thrown int.
  const Case cases[] = {
      {"failure before output: 500, empty body",
       [](Context& c) { c.headers().set("Content-Type", "text/html; charset=utf-8"); c.setStatus(200);
                        throw base::Failure("template: undefined"); },
       500, 500, "", 0},
      {"failure after output: the client keeps 200, the log shows 500",
       [](Context& c) { c.write("<html>"); throw base::Failure("exec failed"); }, 200, 500, "<html>", 0},
      {"status already 500 stays",
       [](Context& c) { c.setStatus(500); c.write("x"); throw std::runtime_error("late"); }, 500, 500, "x", 0},
      {"broken pipe: status kept, error recorded",
       [](Context& c) { c.write("part"); throw connectionError(std::errc::broken_pipe); }, 200, 200, "part", 1},
      {"reset by peer: status kept, error recorded",
       [](Context& c) { c.write("part"); throw connectionError(std::errc::connection_reset); }, 200, 200, "part", 1},
      {"broken before output: nothing sent but the engine's own commit",
       [](Context&) { throw connectionError(std::errc::broken_pipe); }, 200, 200, "", 1},
      {"another connection error is an ordinary failure",
       [](Context& c) { c.write("part"); throw connectionError(std::errc::timed_out); }, 200, 500, "part", 0},
      {"a failure that only carries a broken pipe's text is not a broken connection",
       [](Context&) { throw base::Failure("write tcp a->b: write: broken pipe"); }, 500, 500, "", 0},
      {"a non-standard exception",
       [](Context&) { throw 42; }, 500, 500, "", 0},
  };
  for (const Case& c : cases) {
    Outcome out;
    serve(out, c.handler);
    EXPECT_EQ(out.writer.committedStatus, c.committed) << c.name;
    EXPECT_EQ(out.recordedStatus, c.recorded) << c.name;
    EXPECT_EQ(out.writer.body, c.body) << c.name;
    EXPECT_EQ(out.errors.size(), c.errors) << c.name;
    // Holds for lost clients too: the chain ends there although the status is not changed to 500.
    EXPECT_FALSE(out.laterHandlerRan) << c.name;
  }
  Outcome kept;
  // Header fields set before the failure stay in place; recovery replaces the status and does not
  // clear the headers.
  serve(kept, [](Context& c) { c.headers().set("Content-Type", "text/html; charset=utf-8"); throw 1; });
  EXPECT_EQ(kept.writer.fields.get("Content-Type"), "text/html; charset=utf-8");
}

TEST(Recovery, RecordsTheConnectionErrorAsAPrivateError) {
  Outcome out;
  serve(out, [](Context&) { throw connectionError(std::errc::broken_pipe); });
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].kind, RecordedError::Kind::Private);
  EXPECT_EQ(out.errors[0].message, "write tcp 127.0.0.1:8080->127.0.0.1:40312: write: broken pipe");
}

// Without a failure recovery leaves no trace: the answer stands, later handlers run, and nothing
// is printed.
TEST(Recovery, PassesAnEmptyChainThrough) {
  Outcome out;
  serve(out, [](Context& c) { c.string(200, "healthy"); });
  EXPECT_EQ(out.recordedStatus, 200);
  EXPECT_EQ(out.writer.body, "healthy");
  EXPECT_TRUE(out.laterHandlerRan);
  EXPECT_EQ(out.report, "");
}

// The lead, the writer's stamp and its blank: what stands in front of every message.
constexpr std::size_t FrameWidth = 7 + 19 + 1;

// The width is 27: two line feeds and the five bytes of the red escape make 7, the stamp
// "2026/12/21 15:04:05" is 19, and one blank follows. The size test comes first, so a report that
// is only a frame fails.
bool isFramed(const std::string& report) {
  static const std::regex lead(R"(\n\n\x1b\[31m\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  return report.size() > FrameWidth && std::regex_match(report.substr(0, FrameWidth), lead) &&
         report.ends_with("\x1b[0m\n");
}

// Runs the test body in the given run mode and puts the process's mode back afterwards.
class InMode {
 public:
  // saved_ is initialised before the body runs, so it holds the mode from before setMode.
  explicit InMode(RunMode mode) : saved_(runMode()) { setMode(mode); }
  ~InMode() { setMode(saved_); }

 private:
  RunMode saved_;
};

// Only debug mode puts the request dump before the error. The trace must follow at once in all
// three modes and start at the throwing function, not at recovery or the place of the catch.
TEST(Recovery, FailureReportShowsWhereTheFailureWasRaised) {
  struct {
    RunMode mode;
    std::string_view afterCaught;  // what follows " failure caught:\n" up to the trace
  } cases[] = {
      {RunMode::Debug,
       "GET /authentication/login HTTP/1.1\r\nHost: gate.example\r\nCookie: *\r\n\r\n\nindex out of range: 5\n"},
      {RunMode::Release, "index out of range: 5\n"},
      {RunMode::Test, "index out of range: 5\n"},
  };
  const std::regex caught(R"(^\[Recovery\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d failure caught:\n)");
  // The innermost frame is the thrower's, in this file, with its source line.
  const std::regex thrower(R"(^\S*recovery_test\.cpp:\d+ \(0x[0-9a-f]+\)\n)"
                           R"(\t[^\n]*failInsideThisFile[^\n]*: [^\n]*throw std::runtime_error)");
  for (const auto& c : cases) {
    InMode mode(c.mode);
    Outcome out;
    serve(out, [](Context&) { failInsideThisFile(); });
    ASSERT_TRUE(isFramed(out.report)) << out.report;
    // This needs to be a named string, since the smatch below keeps iterators into the text it
    // searched.
    const std::string message = out.report.substr(FrameWidth);
    std::smatch head;
    ASSERT_TRUE(std::regex_search(message, head, caught)) << message;
    const std::string rest = message.substr(head.length());
    ASSERT_TRUE(rest.starts_with(c.afterCaught)) << rest;
    EXPECT_TRUE(std::regex_search(rest.substr(c.afterCaught.size()), thrower)) << rest;
  }
}

// Same check for base::Failure: its trace has to begin at the function that raises it, with no
// frame of the failure's own construction in front.
TEST(Recovery, FailureTraceStartsAtTheRaisingFunction) {
  InMode mode(RunMode::Release);
  Outcome out;
  serve(out, [](Context&) { raiseFailureInsideThisFile(); });
  // The leading colon and line feed are the end of "failure caught:", so the match also proves
  // that release mode puts nothing between that heading and the error.
  const std::string expectedStart = ":\ntemplate: t:1: boom\n";
  const std::size_t trace = out.report.find(expectedStart);
  ASSERT_NE(trace, std::string::npos) << out.report;
  const std::regex raiser(R"(^\S*recovery_test\.cpp:\d+ \(0x[0-9a-f]+\)\n\t[^\n]*raiseFailureInsideThisFile[^\n]*: )"
                          R"([^\n]*throw base::Failure)");
  EXPECT_TRUE(std::regex_search(out.report.substr(trace + expectedStart.size()), raiser)) << out.report;
}

// A lost client is reported with its dump even in release mode, where ordinary failures have none.
// Comparing the whole remainder shows that no "[Recovery]" heading and no trace slipped in.
TEST(Recovery, BrokenConnectionReportHasTheMaskedDumpAndNoTraceInEveryMode) {
  for (RunMode m : {RunMode::Debug, RunMode::Release, RunMode::Test}) {
    InMode mode(m);
    Outcome out;
    serve(out, [](Context&) { throw connectionError(std::errc::connection_reset); });
    ASSERT_TRUE(isFramed(out.report)) << out.report;
    EXPECT_EQ(out.report.substr(FrameWidth),
              "write tcp 127.0.0.1:8080->127.0.0.1:40312: write: connection reset by peer\n"
              "GET /authentication/login HTTP/1.1\r\nHost: gate.example\r\nCookie: *\r\n\r\n\x1b[0m\n");
  }
}

}  // namespace
}  // namespace gatehouse::web
