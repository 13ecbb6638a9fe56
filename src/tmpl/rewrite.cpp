// Text rewriting: the bytes written for a template text node in the context where it stands.
#include "tmpl/context.hpp"

#include <string>

#include "tmpl/detail/escape_text.hpp"

namespace gatehouse::tmpl {
namespace {

constexpr auto npos = std::string_view::npos;

bool isScriptLiteral(State state) {
  return state == State::JSDqStr || state == State::JSSqStr || state == State::JSTmplLit || state == State::JSRegexp;
}

bool isElementComment(const Context& context) { return isCommentState(context.state) && context.delim == Delim::None; }

bool holdsLineEnd(std::string_view text) {
  return text.find_first_of("\n\r") != npos || text.find("\u2028") != npos || text.find("\u2029") != npos;
}

// The length of the comment opener that ends `consumed`: "<!--", "-->", or a two-byte one.
std::size_t openerLength(std::string_view consumed) {
  if (consumed.ends_with("<!--")) return 4;
  if (consumed.ends_with("-->")) return 3;
  return 2;
}

// "<!--", "<script" and "</script" inside a script literal would end or confuse the script element
// in the HTML parser (WHATWG HTML section 4.12.1.3); "\x3C" reads as '<' to the script.
bool startsSpecialTag(std::string_view text) {
  return text.starts_with("<!--") || detail::startsWithIgnoringCase(text, "<script") ||
         detail::startsWithIgnoringCase(text, "</script");
}

bool holdsSpecialTag(std::string_view text) {
  for (std::size_t at = text.find('<'); at != npos; at = text.find('<', at + 1)) {
    if (startsSpecialTag(text.substr(at))) return true;
  }
  return false;
}

void appendDefused(std::string& out, std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '<' && startsSpecialTag(text.substr(at))) {
      out += "\\x3C";
    } else {
      out += text[at];
    }
  }
}

// Writes the text's pieces as the steps go; `written` is the first byte not yet written or dropped.
class Rewriter {
 public:
  explicit Rewriter(std::string_view text) : text_(text) {}

  void step(const Context& from, const Context& to, std::size_t pos, std::size_t end) {
    if (from.state == State::Text || from.state == State::RCDATA) {
      escapeStrayLessThan(from, to, pos, end);
    } else if (isElementComment(from)) {
      if (from.state == State::JSBlockCmt) out_ += holdsLineEnd(text_.substr(written_, end - written_)) ? "\n" : " ";
      if (from.state == State::CSSBlockCmt) out_ += ' ';
      written_ = end;  // the comment's bytes are dropped
    }
    if (to.state != from.state && isElementComment(to)) {
      const std::size_t openerStart = end - openerLength(text_.substr(0, end));
      if (openerStart > written_) out_.append(text_.substr(written_, openerStart - written_));
      written_ = end;
    }
    if (from.element == Element::Script && from.delim == Delim::None && isScriptLiteral(from.state) &&
        holdsSpecialTag(text_.substr(pos, end - pos))) {
      out_.append(text_.substr(written_, pos - written_));
      appendDefused(out_, text_.substr(pos, end - pos));
      written_ = end;
    }
  }

  std::string finish(const Context& last) {
    if (!isElementComment(last)) out_.append(text_.substr(written_));
    return std::move(out_);
  }

 private:
  // A '<' that opens nothing is text; writing it as "&lt;" keeps a value printed after it from
  // completing a tag. The '<' that opens this step's tag or comment is the step's last one.
  void escapeStrayLessThan(const Context& from, const Context& to, std::size_t pos, std::size_t end) {
    std::size_t limit = end;
    if (to.state != from.state) {
      const std::size_t last = text_.substr(pos, end - pos).rfind('<');
      if (last != npos) limit = pos + last;
    }
    for (std::size_t at = text_.find('<', pos); at < limit; at = text_.find('<', at + 1)) {
      if (detail::startsWithIgnoringCase(text_.substr(at + 1), "!doctype")) continue;
      out_.append(text_.substr(written_, at - written_));
      out_ += "&lt;";
      written_ = at + 1;
    }
  }

  std::string_view text_;
  std::string out_;
  std::size_t written_ = 0;
};

}  // namespace

std::expected<std::string, StepError> rewriteText(const Context& context, std::string_view text, Context& end) {
  Rewriter rewriter(text);
  Context current = context;
  for (std::size_t pos = 0; pos < text.size();) {
    auto next = step(current, text.substr(pos));
    if (!next) {
      next.error().offset += pos;
      return std::unexpected(std::move(next.error()));
    }
    if (next->consumed == 0 && next->context == current) return noProgress(pos);
    rewriter.step(current, next->context, pos, pos + next->consumed);
    pos += next->consumed;
    current = std::move(next->context);
  }
  end = current;
  return rewriter.finish(current);
}

}  // namespace gatehouse::tmpl
