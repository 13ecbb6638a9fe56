// The per-request context: recorded status, header fields, commit, chain control, recorded errors.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"

namespace gatehouse::tmpl {
class Value;
}

namespace gatehouse::web {

class Context;
class HtmlTemplates;

// A handler or middleware of a chain.
using HandlerFunc = std::function<void(Context&)>;

// One entry of a chain: the function and the run-time name shown in the route lines.
struct ChainHandler {
  HandlerFunc func;
  std::string name;
};
using Chain = std::vector<ChainHandler>;

// An error recorded for a request; the access log lists them after the request's line.
struct RecordedError {
  enum class Kind { Private, Public };
  Kind kind = Kind::Private;
  std::string message;
};

class Context {
 public:
  const http::Request& request() const { return *request_; }
  http::ResponseWriter& writer() { return *writer_; }

  // The recorded status: 200 when the request starts.
  int status() const { return status_; }
  // Records a status. After the commit it is still recorded (the access log shows it) but not
  // sent; in debug mode a differing status then prints the "Headers were already written" note.
  void setStatus(int status);
  http::HeaderFields& headers() { return writer_->headers(); }
  // Status and header fields have gone to the server (at the first body write, or after the chain).
  bool committed() const { return writer_->headCommitted(); }
  // Commits the recorded status and fields, then writes the bytes (an empty write commits too).
  // Throws http::ConnectionError when the client cannot be reached.
  void write(std::string_view bytes);
  // Commits without writing a body, if not yet committed.
  void commit();

  // Runs the rest of the chain from the next handler on.
  void next();
  // Stops the chain: no handler after the current one runs.
  void abort();
  bool aborted() const { return aborted_; }

  void recordError(RecordedError error) { errors_.push_back(std::move(error)); }
  const std::vector<RecordedError>& errors() const { return errors_; }

  // The plain-text answer: records status, sets "Content-Type: text/plain; charset=utf-8" unless a
  // content type is present, writes the text unchanged.
  void string(int status, std::string_view text);

  // The HTML answer: obtains the template set to render from (a failure to load it raises
  // base::Failure before anything is recorded), records status, sets "Content-Type: text/html;
  // charset=utf-8" unless a content type is present, and executes the named template straight into
  // the response. A template error is raised as base::Failure.
  void html(int status, std::string_view templateName, const tmpl::Value& data);

  // The page template set of the web application; null when none was loaded.
  const HtmlTemplates* templates() const { return templates_; }

 private:
  friend class ContextPool;
  // Makes the context ready for a new request; nothing of an earlier request survives.
  void reset(const http::Request& request, http::ResponseWriter& writer, const Chain* chain,
             const HtmlTemplates* templates);

  // Past the end of any chain (chains hold at most 62 handlers): where abort() leaves the index.
  static constexpr std::size_t Aborted = std::numeric_limits<std::size_t>::max() / 2;
  // Before the first handler: next() then starts with handler 0.
  static constexpr std::size_t BeforeFirst = std::numeric_limits<std::size_t>::max();

  const http::Request* request_ = nullptr;
  http::ResponseWriter* writer_ = nullptr;
  const Chain* chain_ = nullptr;
  const HtmlTemplates* templates_ = nullptr;
  std::size_t index_ = BeforeFirst;  // the handler running now
  bool aborted_ = false;
  int status_ = 200;
  std::vector<RecordedError> errors_;
};

}  // namespace gatehouse::web
