// The plain-text and HTML answers.
#include "web/render.hpp"

#include "base/failure.hpp"
#include "tmpl/set.hpp"
#include "tmpl/value.hpp"
#include "web/templates.hpp"

namespace gatehouse::web {
namespace {

// Content-Type set earlier in the chain wins over the default type. Call this before the first
// body write, because that write commits the head.
void setContentTypeUnlessPresent(Context& context, std::string_view type) {
  if (!context.headers().has("Content-Type")) context.headers().set("Content-Type", type);
}

}  // namespace

void answerText(Context& context, int status, std::string_view text) {
  context.setStatus(status);
  setContentTypeUnlessPresent(context, PlainTextType);
  context.write(text);
}

void answerHtml(Context& context, int status, std::string_view templateName, const tmpl::Value& data) {
  if (context.templates() == nullptr) throw base::Failure("html: no page templates are loaded");
  // Obtained first: a set that fails to load leaves status and header fields untouched.
  std::shared_ptr<const tmpl::Set> freshSet;
  // freshSet owns a set loaded just for this render, so it must outlive execute; it stays null
  // when the start-up set is used.
  const tmpl::Set& set = context.templates()->setForRender(freshSet);
  context.setStatus(status);
  setContentTypeUnlessPresent(context, HtmlType);
  ContextSink sink(context);
  // If output reached the sink before the error, the head is already committed and the client
  // keeps that status.
  if (auto executed = set.execute(templateName, data, sink); !executed) {
    throw base::Failure(executed.error().message);
  }
}

}  // namespace gatehouse::web
