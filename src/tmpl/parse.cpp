// The parser: recursive descent over the lexer's tokens, one small function per grammar rule.
#include "tmpl/parse.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "tmpl/builtins.hpp"
#include "tmpl/detail/utf8.hpp"
#include "tmpl/lex.hpp"
#include "tmpl/limits.hpp"

namespace gatehouse::tmpl {
namespace {

// Unwinds the recursive descent to parseFile at the first error; never escapes this file.
struct ParseAbort {
  // Complete text, since fail() has already put the template name and line in front; parseFile
  // moves it into the Error unchanged.
  std::string message;
};

std::string quoted(std::string_view text) {
  std::string out;
  base::appendQuoted(out, text);
  return out;
}

// A token as error messages show it: EOF, <keyword>, or quoted and cut to 10 characters.
std::string describe(const Token& token) {
  if (token.kind == TokenKind::Eof) return "EOF";
  if (isKeyword(token.kind)) return fmt::format("<{}>", token.text);
  // The size is in bytes, so a text of ten bytes or fewer has at most ten characters and needs no
  // decoding.
  if (token.text.size() <= 10) return quoted(token.text);
  std::size_t cut = 0;
  // Advances by decoded length, not by byte, so the cut does not fall inside a multi-byte
  // character.
  for (int n = 0; n < 10 && cut < token.text.size(); ++n) cut += detail::decodeUtf8(token.text, cut).length;
  return quoted(token.text.substr(0, cut)) + "...";
}

// Every name gets its own leading dot: {"A", "B"} gives ".A.B", and an empty list gives an empty
// string.
std::string joinFields(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) {
    out += '.';
    out += f;
  }
  return out;
}

// Rebuilds the text from the parsed parts instead of slicing the input, so spacing is normalized:
// "$x:=.A|len" comes out as "$x := .A | len".
std::string pipeString(const ast::Pipe& pipe) {
  std::string out;
  for (std::size_t i = 0; i < pipe.decls.size(); ++i) {
    if (i > 0) out += ", ";
    out += pipe.decls[i];
  }
  if (!pipe.decls.empty()) out += pipe.isAssign ? " = " : " := ";
  for (std::size_t i = 0; i < pipe.commands.size(); ++i) {
    if (i > 0) out += " | ";
    out += pipe.commands[i].source;
  }
  return out;
}

// What textOrAction found: a node, or the {{end}} / {{else}} that closes the current list.
struct Item {
  // The node carries content only for Node; End and Else leave it default-constructed.
  enum class What { Node, End, Else } what;
  ast::Node node;
};

// Per body: the variables in scope and whether break/continue are allowed.
struct Scope {
  // "$" is there from the start, so isVisible() accepts it in every body. Names are appended as
  // they are declared, and parseControl cuts the list back when a structure ends.
  std::vector<std::string> vars{"$"};
  int rangeDepth = 0;
};

// Holds all tokens up front and walks them with index_, so looking ahead is a matter of saving and
// restoring that index. Errors leave by exception with the state half updated, so a Parser serves
// one run() and is then dropped.
class Parser {
 public:
  Parser(std::string_view file, std::string_view text) : file_(file), text_(text), lexed_(lex(text)) {
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') lineStarts_.push_back(static_cast<std::uint32_t>(i + 1));
    }
  }

  ParseResult run() {
    ast::List root;
    while (peek().kind != TokenKind::Eof) {
      if (peek().kind == TokenKind::LeftDelim) {
        // Telling a define from another action takes two tokens of lookahead. If it is not a
        // define, the index goes back to the "{{" and textOrAction reads the action afresh.
        // Definitions are recognized only here, so a define inside a body reaches pipeline() and
        // fails as an unexpected token.
        std::size_t mark = index_;
        next();
        if (nextNonSpace().kind == TokenKind::Define) {
          parseDefinition();
          continue;
        }
        index_ = mark;
      }
      Item item = textOrAction();
      // At the top level no structure is open that this could close.
      if (item.what == Item::What::End) fail("unexpected {{end}}");
      if (item.what == Item::What::Else) fail("unexpected {{else}}");
      root.nodes.push_back(std::move(item.node));
    }
    next();  // EOF: a clash with the file's own body is reported on the last line
    // The file's own body is added after its definitions. If a.html holds {{define
    // "a.html"}}x{{end}} and otherwise only white space, the definition stays; with other content
    // outside it, the two clash.
    add(std::string(file_), std::move(root));
    // Empties the member, so run() can be called only once per Parser.
    return std::move(result_);
  }

 private:
  // ---- tokens ----------------------------------------------------------------------------

  // The last token (EOF or an error) repeats for reads past the end.
  const Token& tokenAt(std::size_t i) const { return lexed_.tokens[std::min(i, lexed_.tokens.size() - 1)]; }
  // The index grows even when the last token is being repeated, so one backup() undoes exactly one
  // next(). The returned reference stays valid for the parser's lifetime because the token vector
  // is not changed after construction.
  const Token& next() {
    furthest_ = std::max(furthest_, std::min(index_, lexed_.tokens.size() - 1));
    return tokenAt(index_++);
  }
  // Must follow a next() or nextNonSpace(). Spaces skipped on the way stay consumed, and furthest_
  // does not go back.
  void backup() { --index_; }
  const Token& peek() const { return tokenAt(index_); }
  const Token& nextNonSpace() {
    const Token* token = &next();
    while (token->kind == TokenKind::Space) token = &next();
    return *token;
  }
  // Unlike peek(), this consumes the spaces before the token and moves furthest_ up to it, which
  // can move the line that a later error reports.
  const Token& peekNonSpace() {
    const Token& token = nextNonSpace();
    backup();
    return token;
  }

  ast::Pos posOf(const Token& token) const {
    return ast::Pos{token.offset, token.line, token.offset - lineStarts_[token.line - 1]};
  }

  // ---- errors ----------------------------------------------------------------------------

  [[noreturn]] void fail(std::string_view reason) {
    // Uses the furthest token read so far rather than the current one, so a rewind or backup does
    // not move the reported line backwards.
    std::uint32_t line = lexed_.tokens[furthest_].line;
    throw ParseAbort{fmt::format("template: {}:{}: {}", file_, line, reason)};
  }

  [[noreturn]] void unexpected(const Token& token, std::string_view context) {
    // The lexer's own message explains more than the token would, so it replaces the "unexpected
    // ..." wording.
    if (token.kind == TokenKind::Error) {
      std::string reason = lexed_.errorMessage;
      // The starting line is added only when it differs from the error's line, which the prefix
      // already shows. A reason that ends in " action" gets " started at FILE:LINE"; others get "
      // in action started at FILE:LINE".
      if (actionLine_ != 0 && actionLine_ != token.line) {
        bool endsInAction = reason.ends_with(" action");
        reason += fmt::format("{} started at {}:{}", endsInAction ? "" : " in action", file_, actionLine_);
      }
      fail(reason);
    }
    fail(fmt::format("unexpected {} in {}", describe(token), context));
  }

  const Token& expect(TokenKind kind, std::string_view context) {
    const Token& token = nextNonSpace();
    if (token.kind != kind) unexpected(token, context);
    return token;
  }

  // Counts before comparing, so level 100 is accepted and level 101 fails. Control structures,
  // bodies and parentheses share the counter, and each link of an {{else if}} chain adds a level
  // because the outer structure is still open.
  void enterNesting() {
    if (++depth_ > kMaxNesting) fail(fmt::format("nesting too deep (limit {})", kMaxNesting));
  }
  void leaveNesting() { --depth_; }

  // ---- definitions -----------------------------------------------------------------------

  // Within one file: an empty body never displaces one with content; two with content clash.
  void add(std::string name, ast::List body) {
    // Must be computed before the body is moved into the result.
    bool empty = isEmptyBody(body);
    // The name is passed as an lvalue, so the map copies it and it can still be moved or quoted
    // below. The stored index is the slot the push_back is about to fill.
    auto [found, isNew] = indexOf_.try_emplace(name, result_.templates.size());
    if (isNew) {
      result_.templates.push_back(ParsedTemplate{std::move(name), std::move(body), empty});
      return;
    }
    ParsedTemplate& existing = result_.templates[found->second];
    // Replaces the body in place, so the template keeps the position of its first appearance and
    // the indices in indexOf_ stay right.
    if (existing.empty) {
      existing.body = std::move(body);
      existing.empty = empty;
      return;
    }
    if (!empty) fail("template: multiple definition of template " + quoted(name));
  }

  // define = "{{define" name "}}" list "{{end}}" ; the "{{define" is consumed.
  void parseDefinition() {
    constexpr std::string_view context = "define clause";
    const Token& nameToken = nextNonSpace();
    if (nameToken.kind != TokenKind::String && nameToken.kind != TokenKind::RawString) {
      unexpected(nameToken, context);
    }
    std::string name = unquoteName(nameToken);
    expect(TokenKind::RightDelim, context);
    ast::List body = parseBody(context);
    // Added once {{end}} has been read, so a clash is reported there, and blocks inside this body
    // have already been added ahead of it.
    add(std::move(name), std::move(body));
  }

  // A define or block body: its own variables, no enclosing range; ends at {{end}}.
  ast::List parseBody(std::string_view context) {
    enterNesting();
    // The fresh scope hides the surrounding variables and resets rangeDepth. A {{break}} in a
    // block's body therefore fails even when the block stands inside a range, unless the body has
    // a range of its own.
    Scope outer = std::exchange(scope_, Scope{});
    auto [body, end] = itemList();
    if (end != Item::What::End) fail(fmt::format("unexpected {{{{else}}}} in {}", context));
    scope_ = std::move(outer);
    leaveNesting();
    // A structured binding is not moved implicitly on return, so without std::move the list would
    // be copied.
    return std::move(body);
  }

  std::string unquoteName(const Token& token) {
    auto text = unquoteString(token.text, token.kind == TokenKind::RawString);
    if (!text) fail(text.error());
    return std::move(*text);
  }

  // ---- lists and actions -----------------------------------------------------------------

  // list = { text | action } ; ends at {{end}} or {{else}}, which it returns.
  std::pair<ast::List, Item::What> itemList() {
    ast::List list;
    // Only EOF ends the loop here. A lexical error goes on to textOrAction, which throws with the
    // lexer's message.
    while (peekNonSpace().kind != TokenKind::Eof) {
      Item item = textOrAction();
      if (item.what != Item::What::Node) return {std::move(list), item.what};
      list.nodes.push_back(std::move(item.node));
    }
    next();
    // Input ran out while a body was still open. fail() does not return, so no value is needed
    // after it.
    fail("unexpected EOF");
  }

  Item textOrAction() {
    const Token& token = nextNonSpace();
    if (token.kind == TokenKind::Text) {
      return Item{Item::What::Node, ast::Node{posOf(token), ast::Text{std::string(token.text)}}};
    }
    if (token.kind != TokenKind::LeftDelim) unexpected(token, "input");
    // Remembered so that unexpected() can say where an action began when a lexical error turns up
    // on a later line; 0 means no action is being read.
    actionLine_ = token.line;
    Item item = action();
    actionLine_ = 0;
    return item;
  }

  Item action() {
    const Token& token = nextNonSpace();
    const TokenKind kind = token.kind;
    // posOf(token) and the call beside it may be evaluated in either order. That is harmless,
    // since the token is a fixed element of the vector. The node's position is that of the
    // keyword, not of the "{{".
    if (kind == TokenKind::Block) return nodeItem(posOf(token), blockControl());
    if (kind == TokenKind::Break) return nodeItem(posOf(token), loopControl(true));
    if (kind == TokenKind::Continue) return nodeItem(posOf(token), loopControl(false));
    if (kind == TokenKind::Else) return elseControl();
    if (kind == TokenKind::End) {
      expect(TokenKind::RightDelim, "end");
      return Item{Item::What::End, {}};
    }
    if (kind == TokenKind::If) return nodeItem(posOf(token), ifControl());
    if (kind == TokenKind::Range) return nodeItem(posOf(token), rangeControl());
    if (kind == TokenKind::Template) return nodeItem(posOf(token), templateControl());
    if (kind == TokenKind::With) return nodeItem(posOf(token), withControl());
    // The token just read is the first one of the pipeline, so it is handed back for pipeline() to
    // read.
    backup();
    return outputAction();
  }

  // Kept out of line, as are the other large steps: nested actions recurse through action().
  [[gnu::noinline]] Item outputAction() {
    ast::Pos pos = posOf(peek());
    ast::Output output;
    output.pipe = pipeline("command", TokenKind::RightDelim);
    output.source = "{{" + pipeString(output.pipe) + "}}";
    return nodeItem(pos, std::move(output));
  }

  // Accepts both a concrete node and an already built Node::Kind, since either converts to the
  // node's kind.
  template <class T>
  static Item nodeItem(ast::Pos pos, T node) {
    return Item{Item::What::Node, ast::Node{pos, std::move(node)}};
  }

  [[gnu::noinline]] ast::Node::Kind loopControl(bool isBreak) {
    std::string_view name = isBreak ? "{{break}}" : "{{continue}}";
    const Token& token = nextNonSpace();
    if (token.kind != TokenKind::RightDelim) unexpected(token, name);
    // Looks at the current body's scope only, so a range around an enclosing block does not count.
    if (scope_.rangeDepth == 0) fail(fmt::format("{} outside {{{{range}}}}", name));
    if (isBreak) return ast::Break{};
    return ast::Continue{};
  }

  [[gnu::noinline]] Item elseControl() {
    // "{{else if" and "{{else with": the if/with is left for the enclosing control to read.
    TokenKind following = peekNonSpace().kind;
    // For a plain else the "}}" is consumed here. Otherwise the index is left exactly on the if or
    // with, where elseBranch expects to find it with peek().
    if (following != TokenKind::If && following != TokenKind::With) expect(TokenKind::RightDelim, "else");
    return Item{Item::What::Else, {}};
  }

  // ---- control structures ----------------------------------------------------------------

  struct Control {
    ast::Pipe pipe;
    ast::List list;
    // Stays empty when there is no else.
    ast::List otherwise;
  };

  // control = pipeline "}}" list [ "{{else" ( "}}" list | if/with chain ) ] "{{end}}"
  Control parseControl(std::string_view context) {
    // The context is more than a label for messages: this function and elseBranch compare it with
    // "if", "with" and "range", so callers must pass exactly those words.
    enterNesting();
    std::size_t varsBefore = scope_.vars.size();
    Control control;
    control.pipe = pipeline(context, TokenKind::RightDelim);
    bool isRange = context == "range";
    // Raised after the pipeline and lowered before the else branch, so only the main list counts
    // as inside the range. In {{range .L}}a{{else}}{{break}}{{end}} the break fails unless another
    // range encloses it.
    if (isRange) ++scope_.rangeDepth;
    auto [list, end] = itemList();
    if (isRange) --scope_.rangeDepth;
    control.list = std::move(list);
    if (end == Item::What::Else) control.otherwise = elseBranch(context);
    // Cut back only after the else branch, so a variable declared in the pipeline is visible there
    // too and is gone after {{end}}.
    scope_.vars.resize(varsBefore);
    leaveNesting();
    return control;
  }

  ast::List elseBranch(std::string_view context) {
    ast::List otherwise;
    TokenKind following = peek().kind;
    if (context == "if" && following == TokenKind::If) {
      // The chained if becomes the single node of the else list. Its own parseControl consumes the
      // one {{end}} that closes the whole chain, so none is read here.
      ast::Pos pos = posOf(next());
      otherwise.nodes.push_back(ast::Node{pos, ifControl()});
      return otherwise;
    }
    if (context == "with" && following == TokenKind::With) {
      ast::Pos pos = posOf(next());
      otherwise.nodes.push_back(ast::Node{pos, withControl()});
      return otherwise;
    }
    // A keyword that does not match the context, as in {{range .L}}{{else if .A}}, is still unread
    // at this point and fails in textOrAction as unexpected in input.
    auto [list, end] = itemList();
    if (end != Item::What::End) fail("expected end; found {{else}}");
    return std::move(list);
  }

  ast::Node::Kind ifControl() {
    Control c = parseControl("if");
    return ast::If{std::move(c.pipe), std::move(c.list), std::move(c.otherwise)};
  }
  ast::Node::Kind withControl() {
    Control c = parseControl("with");
    return ast::With{std::move(c.pipe), std::move(c.list), std::move(c.otherwise)};
  }
  ast::Node::Kind rangeControl() {
    Control c = parseControl("range");
    return ast::Range{std::move(c.pipe), std::move(c.list), std::move(c.otherwise)};
  }

  // template = "{{template" name [ pipeline ] "}}"
  [[gnu::noinline]] ast::Node::Kind templateControl() {
    constexpr std::string_view context = "template clause";
    ast::Call call;
    call.name = templateName(context);
    // A call without an argument leaves call.pipe unset, which callSource() tells apart from a
    // present pipeline.
    if (nextNonSpace().kind != TokenKind::RightDelim) {
      backup();
      call.pipe = pipeline(context, TokenKind::RightDelim);
    }
    call.source = callSource(call);
    return call;
  }

  // block = "{{block" name pipeline "}}" list "{{end}}" : a definition plus a call at this place.
  [[gnu::noinline]] ast::Node::Kind blockControl() {
    constexpr std::string_view context = "block clause";
    ast::Call call;
    call.name = templateName(context);
    // Parsed in the surrounding scope, before parseBody swaps in a new one: the argument may use
    // outer variables, the body may not.
    call.pipe = pipeline(context, TokenKind::RightDelim);
    call.source = callSource(call);
    ast::List body = parseBody(context);
    add(call.name, std::move(body));
    return call;
  }

  std::string templateName(std::string_view context) {
    const Token& token = nextNonSpace();
    if (token.kind != TokenKind::String && token.kind != TokenKind::RawString) unexpected(token, context);
    return unquoteName(token);
  }

  // A block is shown in this form too: {{block "a" .X}} has the source {{template "a" .X}}.
  static std::string callSource(const ast::Call& call) {
    std::string out = "{{template " + quoted(call.name);
    if (call.pipe) out += " " + pipeString(*call.pipe);
    return out + "}}";
  }

  // ---- pipelines -------------------------------------------------------------------------

  // pipeline = [ decl ] command { "|" command } ; ends at `end` ("}}" or ")").
  ast::Pipe pipeline(std::string_view context, TokenKind end) {
    ast::Pipe pipe;
    pipe.pos = posOf(peekNonSpace());
    declarations(pipe, context);
    for (;;) {
      const Token& token = nextNonSpace();
      // The closing token is consumed here. The other closer is neither `end` nor the start of an
      // operand, so a stray ")" before "}}" is rejected just below.
      if (token.kind == end) {
        checkPipeline(pipe, context);
        return pipe;
      }
      if (!startsOperand(token.kind)) unexpected(token, context);
      backup();
      pipe.commands.push_back(command());
    }
  }

  // Both pipeline() and term() admit tokens by this list, and termOf() treats whatever it has not
  // matched as "(". A new kind added here needs its own case there.
  static bool startsOperand(TokenKind kind) {
    return kind == TokenKind::Bool || kind == TokenKind::Char || kind == TokenKind::Dot || kind == TokenKind::Field ||
           kind == TokenKind::Identifier || kind == TokenKind::Number || kind == TokenKind::Nil ||
           kind == TokenKind::RawString || kind == TokenKind::String || kind == TokenKind::Variable ||
           kind == TokenKind::LeftParen;
  }

  // decl = variable ( ":=" | "=" ) | variable "," variable ( ":=" | "=" ) ; the second form in range only.
  void declarations(ast::Pipe& pipe, std::string_view context) {
    for (;;) {
      if (peekNonSpace().kind != TokenKind::Variable) return;
      std::size_t mark = index_;
      const Token& variable = nextNonSpace();
      const Token& following = nextNonSpace();
      if (following.kind == TokenKind::Declare || following.kind == TokenKind::Assign) {
        pipe.isAssign = following.kind == TokenKind::Assign;
        bind(pipe, variable);
        return;
      }
      if (following.kind != TokenKind::Comma) {
        // Covers {{$x.Name}} and {{$x | len}}, where the variable is read again as part of a
        // command.
        index_ = mark;  // an operand, not a declaration
        return;
      }
      bind(pipe, variable);
      // The size includes the variable just bound. With "$a, $b, $c" in a range, the first comma
      // finds 1 and goes on, the second finds 2 and fails. Outside a range the first comma already
      // fails.
      if (context == "range" && pipe.decls.size() < 2) {
        TokenKind after = peekNonSpace().kind;
        // A closing token ends the declarations on the next turn and leaves the error to
        // pipeline(): {{range $i, }} reports a missing value for range.
        if (after == TokenKind::Variable || after == TokenKind::RightDelim || after == TokenKind::RightParen) {
          continue;
        }
        fail("range can only initialize variables");
      }
      fail(fmt::format("too many declarations in {}", context));
    }
  }

  // A declaration is visible from the next token on; an assignment needs a visible variable.
  void bind(ast::Pipe& pipe, const Token& variable) {
    // isAssign must be set before this call, because it decides between adding the name and
    // checking it.
    pipe.decls.emplace_back(variable.text);
    if (!pipe.isAssign) {
      scope_.vars.emplace_back(variable.text);
      return;
    }
    if (!isVisible(variable.text)) fail("undefined variable " + quoted(variable.text));
  }

  // Redeclaring a name just adds a second entry; only presence matters here.
  bool isVisible(std::string_view name) const {
    for (const std::string& v : scope_.vars) {
      if (v == name) return true;
    }
    return false;
  }

  void checkPipeline(ast::Pipe& pipe, std::string_view context) {
    if (pipe.commands.empty()) fail(fmt::format("missing value for {}", context));
    for (std::size_t i = 1; i < pipe.commands.size(); ++i) {
      // front() is valid because command() does not return without an operand. The first stage may
      // be a plain value; {{.A | 3}} fails as stage 2, counted from 1.
      if (isNonExecutable(pipe.commands[i].operands.front())) {
        fail(fmt::format("non executable command in pipeline stage {}", i + 1));
      }
    }
  }

  static bool isNonExecutable(const ast::Operand& operand) {
    return std::holds_alternative<ast::Literal>(operand.term) || std::holds_alternative<ast::Dot>(operand.term) ||
           std::holds_alternative<ast::Nil>(operand.term);
  }

  // command = operand { space operand } ; ends before "}}" or ")", or after "|".
  ast::Command command() {
    ast::Command cmd;
    cmd.pos = posOf(peekNonSpace());
    for (;;) {
      peekNonSpace();
      // Empty when only a closing token or pipe is left, as after the trailing space in {{.A }}.
      if (std::optional<ast::Operand> op = operand()) cmd.operands.push_back(std::move(*op));
      // Reads with next() so that spaces count: operands must be separated by one, and two
      // literals run together fail as unexpected in operand.
      const Token& token = next();
      if (token.kind == TokenKind::Space) continue;
      if (token.kind == TokenKind::RightDelim || token.kind == TokenKind::RightParen) {
        // The closer is left for pipeline(), which knows which one it is waiting for; a "|" stays
        // consumed.
        backup();
      } else if (token.kind != TokenKind::Pipe) {
        unexpected(token, "operand");
      }
      break;
    }
    if (cmd.operands.empty()) fail("empty command");
    for (std::size_t i = 0; i < cmd.operands.size(); ++i) {
      if (i > 0) cmd.source += ' ';
      cmd.source += cmd.operands[i].source;
    }
    return cmd;
  }

  // operand = term { field } ;
  std::optional<ast::Operand> operand() {
    std::optional<ast::Operand> term = this->term();
    // Uses peek() so that a space ends the operand: "$x.A" is one operand, "$x .A" is two.
    if (!term || peek().kind != TokenKind::Field) return term;
    std::vector<std::string> fields;
    while (peek().kind == TokenKind::Field) fields.emplace_back(next().text.substr(1));
    // Fields and variables absorb the names that follow, so .A.B is one Field with the names A and
    // B. Functions and parentheses are wrapped in a Chain instead, and nil.A is an error.
    if (auto* field = std::get_if<ast::Field>(&term->term)) {
      field->names.insert(field->names.end(), fields.begin(), fields.end());
    } else if (auto* variable = std::get_if<ast::Variable>(&term->term)) {
      variable->fields.insert(variable->fields.end(), fields.begin(), fields.end());
    } else if (isNonExecutable(*term)) {
      fail("unexpected . after term " + quoted(term->source));
    } else {
      // Position and source are copied first because the term is then moved into the Chain. The
      // field names are moved as well, so the new source reads them back from there: (.A).B.
      ast::Pos pos = term->pos;
      std::string base = term->source;
      term = ast::Operand{pos, "", ast::Chain{ast::Box<ast::Operand>(std::move(*term)), std::move(fields)}};
      term->source = base + joinFields(std::get<ast::Chain>(term->term).fields);
      return term;
    }
    term->source += joinFields(fields);
    return term;
  }

  // term = "." | field | variable | identifier | "nil" | bool | number | character | string | "(" pipeline ")"
  std::optional<ast::Operand> term() {
    const Token& token = nextNonSpace();
    if (!startsOperand(token.kind)) {
      backup();
      return std::nullopt;
    }
    ast::Operand op{posOf(token), std::string(token.text), termOf(token)};
    // The token's text is only "(", so the source is rebuilt from the inner pipeline. Other terms
    // keep the spelling of the input, even for numbers.
    if (const auto* paren = std::get_if<ast::Paren>(&op.term)) op.source = "(" + pipeString(paren->pipe) + ")";
    return op;
  }

  ast::Operand::Term termOf(const Token& token) {
    const TokenKind kind = token.kind;
    if (kind == TokenKind::Identifier) return identifier(token);
    if (kind == TokenKind::Dot) return ast::Dot{};
    if (kind == TokenKind::Nil) return ast::Nil{};
    if (kind == TokenKind::Variable) return useVariable(token);
    if (kind == TokenKind::Field) return ast::Field{{std::string(token.text.substr(1))}};
    if (kind == TokenKind::Bool) return ast::Literal{Value(token.text == "true")};
    if (kind == TokenKind::Number) return ast::Literal{literal(parseNumber(token.text))};
    if (kind == TokenKind::Char) return ast::Literal{literal(parseChar(token.text))};
    if (kind == TokenKind::String || kind == TokenKind::RawString) return ast::Literal{Value(unquoteName(token))};
    enterNesting();  // "(" pipeline ")"
    ast::Paren paren{pipeline("parenthesized pipeline", TokenKind::RightParen)};
    leaveNesting();
    return paren;
  }

  ast::Identifier identifier(const Token& token) {
    // Names are resolved while parsing, so an unknown function fails here, before anything is
    // executed.
    std::optional<ast::Builtin> builtin = findBuiltin(token.text);
    if (!builtin) fail("function " + quoted(token.text) + " not defined");
    return ast::Identifier{*builtin, std::string(token.text)};
  }

  Value literal(std::expected<Value, std::string> parsed) {
    if (!parsed) fail(parsed.error());
    return std::move(*parsed);
  }

  ast::Variable useVariable(const Token& token) {
    if (!isVisible(token.text)) fail("undefined variable " + quoted(token.text));
    return ast::Variable{std::string(token.text), {}};
  }

  // Views of the caller's strings, which must outlive the parser.
  std::string_view file_;
  std::string_view text_;
  Tokens lexed_;
  std::vector<std::uint32_t> lineStarts_;
  // May run past the last token; tokenAt() clamps it.
  std::size_t index_ = 0;
  // Highest token index read so far, never lowered; fail() takes its line from it.
  std::size_t furthest_ = 0;
  std::uint32_t actionLine_ = 0;
  int depth_ = 0;
  Scope scope_;
  ParseResult result_;
  std::unordered_map<std::string, std::size_t> indexOf_;  // name -> position in result_
};

// White space of an empty body: ASCII space, TAB, LF, VT, FF, CR, U+0085, U+00A0, Zs, Zl, Zp.
bool isWhiteSpaceText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    detail::CodePoint ch = detail::decodeUtf8(text, i);
    // Bytes that are not valid UTF-8 count as content.
    if (!ch.valid) return false;
    char32_t c = ch.value;
    bool space = c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0;
    // ASCII is already decided above, so the category lookup runs only for other characters.
    // U+3000 is a space separator and counts as white space; U+200B is a format character and does
    // not.
    if (!space && c >= 0x80) {
      auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
      space = category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
              category == UTF8PROC_CATEGORY_ZP;
    }
    if (!space) return false;
    i += ch.length;
  }
  return true;
}

}  // namespace

// Any node other than text is content, even an action that prints nothing. Definitions leave no
// node in the file's own body, so a file of definitions alone is empty, while a {{block}} leaves a
// call and is not.
bool isEmptyBody(const ast::List& body) {
  for (const ast::Node& node : body.nodes) {
    const auto* text = std::get_if<ast::Text>(&node.kind);
    if (text == nullptr || !isWhiteSpaceText(text->text)) return false;
  }
  return true;
}

// A failure discards everything parsed so far. Only ParseAbort is turned into an Error; other
// exceptions, such as a failed allocation, pass through.
std::expected<ParseResult, Error> parseFile(std::string_view file, std::string_view text) {
  try {
    return Parser(file, text).run();
  } catch (ParseAbort& abort) {
    return std::unexpected(Error{Error::Kind::Parse, std::move(abort.message)});
  }
}

}  // namespace gatehouse::tmpl
