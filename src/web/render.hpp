// The plain-text and HTML answers, and the template sink that writes a page into the response.
#pragma once

#include <string_view>

#include "tmpl/sink.hpp"
#include "web/context.hpp"

namespace gatehouse::web {

inline constexpr std::string_view PlainTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view HtmlType = "text/html; charset=utf-8";

// Feeds the template engine's output into the request's response; its first write commits the head.
class ContextSink final : public tmpl::Sink {
 public:
  explicit ContextSink(Context& context) : context_(context) {}
  void write(std::string_view bytes) override { context_.write(bytes); }

 private:
  Context& context_;
};

// Records status, sets the plain-text content type unless one is present, writes the text as is.
void answerText(Context& context, int status, std::string_view text);

// Renders the named template with data from the set that the run mode selects. A set that cannot
// be loaded raises base::Failure before any status is recorded; a template error raises
// base::Failure after the status and content type were recorded.
void answerHtml(Context& context, int status, std::string_view templateName, const tmpl::Value& data);

}  // namespace gatehouse::web
