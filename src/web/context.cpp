// The per-request context: status recording and commit, chain control.
#include "web/context.hpp"

#include <cassert>

#include "web/mode.hpp"
#include "web/render.hpp"

namespace gatehouse::web {

void Context::reset(const http::Request& request, http::ResponseWriter& writer, const Chain* chain,
                    const HtmlTemplates* templates) {
  request_ = &request;
  writer_ = &writer;
  chain_ = chain;
  templates_ = templates;
  index_ = BeforeFirst;
  aborted_ = false;
  status_ = 200;
  errors_.clear();
}

void Context::setStatus(int status) {
  assert(status >= 100 && status <= 999 && "a status code has three digits");
  if (status == status_) return;
  // The head has gone out: the new status only reaches the access log.
  if (committed()) {
    debugNote("[WARNING] Headers were already written. Wanted to override status code {} with {}", status_,
              status);
  }
  status_ = status;
}

void Context::commit() {
  if (!writer_->headCommitted()) writer_->writeHead(status_);
}

void Context::write(std::string_view bytes) {
  commit();
  writer_->write(bytes);
}

void Context::next() {
  if (chain_ == nullptr) return;
  // index_ wraps from BeforeFirst to 0; nested calls share it, so every handler runs once.
  for (++index_; index_ < chain_->size(); ++index_) (*chain_)[index_].func(*this);
}

void Context::abort() {
  index_ = Aborted;
  aborted_ = true;
}

void Context::string(int status, std::string_view text) { answerText(*this, status, text); }

void Context::html(int status, std::string_view templateName, const tmpl::Value& data) {
  answerHtml(*this, status, templateName, data);
}

}  // namespace gatehouse::web
