// Preparation for contextual escaping: walks a body through its contexts and builds prepared copies.
#include "tmpl/escape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <span>
#include <vector>

#include "tmpl/detail/escape_text.hpp"
#include "tmpl/escapers.hpp"
#include "tmpl/limits.hpp"

namespace gatehouse::tmpl {

const PreparedBody* PreparedStore::find(std::string_view name, const Context& start) const {
  const auto found = index_.find({std::string(name), start});
  return found == index_.end() ? nullptr : found->second.body;
}

// Walks bodies from their entry contexts. Everything it makes stays pending until the whole
// preparation succeeded, then moves into the store at once; a failed attempt (or the analysis pass
// of a range) rolls back to a mark. Failures are kept in `fault_` and reported by returning false,
// which keeps the recursive frames small: template calls and nested branches recurse here.
class Escaper {
 public:
  Escaper(const TemplateLookup& templates, PreparedStore& store) : templates_(templates), store_(store) {}

  [[nodiscard]] std::expected<const PreparedBody*, Error> prepareName(std::string_view name);

 private:
  struct Fault {
    std::string description;
    std::string file;
    std::uint32_t line = 0;
  };
  struct Pending {
    std::string name;
    Context start;
    PreparedBody* body;
    Context end;      // while in progress: the assumed end context
    bool inProgress;
    bool recursive;   // a call reached this body while it was in progress
  };
  struct Mark {
    std::size_t pending;
    std::size_t bodies;
  };
  struct Binding {
    const PreparedBody* body;
    Context end;
  };
  struct LoopExit {
    Context context;
    bool isBreak;
  };

  bool escapeList(const ast::List& list, ast::List& out, Context& context);
  bool escapeNode(const ast::Node& node, ast::List& out, Context& context);
  bool escapeText(const ast::Node& node, const ast::Text& text, ast::List& out, Context& context);
  bool escapeOutput(const ast::Node& node, const ast::Output& output, ast::List& out, Context& context);
  bool escapeConditional(const ast::Node& node, const ast::List& then, const ast::List& otherwise, ast::List& thenOut,
                         ast::List& otherwiseOut, std::string_view construct, Context& context);
  bool escapeRange(const ast::Node& node, const ast::Range& range, ast::Range& out, Context& context);
  bool escapeLoopBody(const ast::Node& node, const ast::Range& range, ast::Range& out, Context& context);
  bool reenterLoop(const ast::Node& node, const ast::Range& range, Context& context);
  bool escapeCall(const ast::Node& node, const ast::Call& call, ast::List& out, Context& context);
  bool bind(const ast::Node& node, std::string_view name, const Context& start, Binding& binding);
  bool attempt(std::string_view name, const TemplateSource& source, const Context& start, const Context& assumed,
               Binding& binding);
  [[gnu::noinline]] void recordLoopExit(const ast::Node& node, ast::List& out, Context& context);
  [[gnu::noinline]] void appendCall(ast::List& out, const ast::Node& node, const Binding& binding);
  [[gnu::noinline]] bool findBinding(std::string_view name, const Context& start, Binding& binding);
  [[gnu::noinline]] bool findSource(const ast::Node& node, std::string_view name, TemplateSource& source);
  [[gnu::noinline]] std::size_t beginAttempt(std::string_view name, const TemplateSource& source,
                                             const Context& start, const Context& assumed);
  [[gnu::noinline]] bool failUncomputable(const ast::Node& node, std::string_view name);
  [[gnu::noinline]] bool finishAttempt(std::size_t slot, bool escaped, const Context& assumed, Binding& binding);
  bool enter(const ast::Node& node);
  bool joinInto(Context& into, const Context& other, std::string_view construct, const ast::Node& node,
                std::string_view prefix = {});

  [[gnu::noinline]] bool fail(std::uint32_t line, std::string description);
  Mark mark() const { return {pending_.size(), bodies_.size()}; }
  void rollback(const Mark& to);
  void publish();

  const TemplateLookup& templates_;
  PreparedStore& store_;
  std::vector<Pending> pending_;
  std::map<std::pair<std::string, Context>, std::size_t> pendingIndex_;
  std::vector<std::unique_ptr<PreparedBody>> bodies_;
  std::vector<LoopExit>* loopExits_ = nullptr;  // the innermost range's break and continue contexts
  Context loopBodyEnd_;  // where the last range body's first pass ended, before its break/continue joins
  std::string_view currentName_;                // the template whose body is being walked
  std::string_view currentFile_;
  int depth_ = 0;
  Fault fault_;
};

bool Escaper::fail(std::uint32_t line, std::string description) {
  fault_ = Fault{std::move(description), std::string(currentFile_), line};
  return false;
}

constexpr std::string_view ReentryPrefix = "on range loop re-entry: ";

// --- Lists and nodes ---

bool Escaper::escapeList(const ast::List& list, ast::List& out, Context& context) {
  for (const ast::Node& node : list.nodes) {
    // After {{break}} or {{continue}} the rest of the list never runs, so it is neither escaped
    // nor kept.
    if (context.state == State::Dead) return true;
    if (!escapeNode(node, out, context)) return false;
  }
  return true;
}

// An unescaped copy of a control node with empty lists, appended to `out`; escaping fills the lists.
template <class Control>
[[gnu::noinline]] Control& appendControl(ast::List& out, const ast::Node& node, const Control& control) {
  return std::get<Control>(out.nodes.emplace_back(ast::Node{node.pos, Control{control.pipe, {}, {}}}).kind);
}

// The recursive functions below keep their frames small: a hostile template may nest them
// kMaxDepth deep on a coroutine stack. Work that needs room happens in helpers that return first.
bool Escaper::escapeNode(const ast::Node& node, ast::List& out, Context& context) {
  if (const auto* text = std::get_if<ast::Text>(&node.kind)) return escapeText(node, *text, out, context);
  if (const auto* output = std::get_if<ast::Output>(&node.kind)) return escapeOutput(node, *output, out, context);
  if (const auto* call = std::get_if<ast::Call>(&node.kind)) return escapeCall(node, *call, out, context);
  if (const auto* range = std::get_if<ast::Range>(&node.kind)) {
    return escapeRange(node, *range, appendControl(out, node, *range), context);
  }
  if (const auto* branch = std::get_if<ast::If>(&node.kind)) {
    auto& prepared = appendControl(out, node, *branch);
    return escapeConditional(node, branch->then, branch->otherwise, prepared.then, prepared.otherwise, "if", context);
  }
  if (const auto* with = std::get_if<ast::With>(&node.kind)) {
    auto& prepared = appendControl(out, node, *with);
    return escapeConditional(node, with->then, with->otherwise, prepared.then, prepared.otherwise, "with", context);
  }
  recordLoopExit(node, out, context);
  return true;
}

// {{break}} and {{continue}}: the context here is where the loop exits or starts again.
void Escaper::recordLoopExit(const ast::Node& node, ast::List& out, Context& context) {
  assert(loopExits_ != nullptr && "the parser allows break and continue only inside a range body");
  if (loopExits_ != nullptr) loopExits_->push_back({context, std::holds_alternative<ast::Break>(node.kind)});
  out.nodes.push_back(node);
  context = Context{};
  context.state = State::Dead;
}

bool Escaper::escapeText(const ast::Node& node, const ast::Text& text, ast::List& out, Context& context) {
  Context end;
  auto rewritten = rewriteText(context, text.text, end);
  if (!rewritten) {
    const std::string_view before = std::string_view(text.text).substr(0, rewritten.error().offset);
    const auto lines = static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
    return fail(node.pos.line + lines, std::move(rewritten.error().description));
  }
  if (!rewritten->empty()) out.nodes.push_back(ast::Node{node.pos, ast::Text{std::move(*rewritten)}});
  context = std::move(end);
  return true;
}

bool Escaper::enter(const ast::Node& node) {
  if (depth_ < kMaxDepth) return true;
  return fail(node.pos.line,
              fmt::format("exceeded maximum template depth ({}) while preparing {}", kMaxDepth, detail::quote(currentName_)));
}

bool Escaper::joinInto(Context& into, const Context& other, std::string_view construct, const ast::Node& node,
                       std::string_view prefix) {
  auto joined = join(into, other, construct);
  if (!joined) return fail(node.pos.line, std::string(prefix) + joined.error());
  into = std::move(*joined);
  return true;
}

// {{if}} and {{with}}: both branches start where the construct stands and must end alike.
bool Escaper::escapeConditional(const ast::Node& node, const ast::List& then, const ast::List& otherwise,
                                ast::List& thenOut, ast::List& otherwiseOut, std::string_view construct,
                                Context& context) {
  if (!enter(node)) return false;
  ++depth_;
  Context otherwiseEnd = context;
  const bool escaped = escapeList(then, thenOut, context) && escapeList(otherwise, otherwiseOut, otherwiseEnd);
  --depth_;
  return escaped && joinInto(context, otherwiseEnd, construct, node);
}

// {{range}}: the body may run zero times, once, or again from where it ended or continued.
bool Escaper::escapeRange(const ast::Node& node, const ast::Range& range, ast::Range& out, Context& context) {
  if (!enter(node)) return false;
  const Context entry = context;
  if (!escapeLoopBody(node, range, out, context)) return false;
  // Back at its entry context, a second pass would repeat the first one exactly, so its end is
  // known without walking the body again: nested ranges would otherwise cost 2^depth passes.
  const bool reentered = context == entry ? joinInto(context, loopBodyEnd_, "range", node, ReentryPrefix)
                                          : reenterLoop(node, range, context);
  if (!reentered) return false;
  Context otherwiseEnd = entry;
  ++depth_;
  const bool escaped = escapeList(range.otherwise, out.otherwise, otherwiseEnd);
  --depth_;
  return escaped && joinInto(context, otherwiseEnd, "range", node);
}

// The body from the loop's entry, joined with every {{break}} and {{continue}} in it.
bool Escaper::escapeLoopBody(const ast::Node& node, const ast::Range& range, ast::Range& out, Context& context) {
  std::vector<LoopExit> exits;
  std::vector<LoopExit>* outerExits = std::exchange(loopExits_, &exits);
  ++depth_;
  const bool escaped = escapeList(range.body, out.body, context);
  --depth_;
  loopExits_ = outerExits;
  if (!escaped) return false;
  loopBodyEnd_ = context;
  for (const LoopExit& exit : exits) {
    const std::string_view prefix = exit.isBreak ? "at range loop break: " : "at range loop continue: ";
    if (!joinInto(context, exit.context, "range", node, prefix)) return false;
  }
  return true;
}

// A second iteration starts where the first ended: escape the body once more from there (its copy
// and any bodies it prepares are dropped) and require it to end compatibly.
bool Escaper::reenterLoop(const ast::Node& node, const ast::Range& range, Context& context) {
  const Mark before = mark();
  std::vector<LoopExit> exits;  // already accounted for by the first pass
  std::vector<LoopExit>* outerExits = std::exchange(loopExits_, &exits);
  ast::List scratch;
  Context again = context;
  ++depth_;
  const bool escaped = escapeList(range.body, scratch, again);
  --depth_;
  loopExits_ = outerExits;
  rollback(before);
  if (!escaped) {
    fault_.description.insert(0, ReentryPrefix);
    return false;
  }
  return joinInto(context, again, "range", node, ReentryPrefix);
}

// --- Output actions ---

bool isEscaperCommand(const ast::Command& command, ast::Builtin& which) {
  const auto* identifier = std::get_if<ast::Identifier>(&command.operands.front().term);
  if (identifier == nullptr) return false;
  if (identifier->builtin != ast::Builtin::Html && identifier->builtin != ast::Builtin::Urlquery) return false;
  which = identifier->builtin;
  return true;
}

std::string_view builtinName(ast::Builtin builtin) { return builtin == ast::Builtin::Html ? "html" : "urlquery"; }

// The escapers an action needs where it stands (the context already nudged).
std::vector<EscaperId> chainFor(const Context& context) {
  using E = EscaperId;
  std::vector<EscaperId> chain;
  const auto urlChain = [&](EscaperId inside) {
    switch (context.url) {
      case UrlPart::None: chain = {E::FilterUrl, inside}; break;
      case UrlPart::PreQuery: chain = {inside}; break;
      case UrlPart::QueryOrFragment: chain = {E::EscUrl}; break;
      case UrlPart::Unknown: break;  // refused by the caller
    }
  };
  switch (context.state) {
    case State::Text: chain = {E::EscHtml}; break;
    case State::RCDATA: chain = {E::EscRcdata}; break;
    case State::Attr: break;
    case State::AttrName: chain = {E::FilterAttrName}; break;
    case State::URL:
    case State::CSSDqURL:
    case State::CSSSqURL:
    case State::CSSURL: urlChain(E::NormUrl); break;
    case State::CSSDqStr:
    case State::CSSSqStr: urlChain(E::EscCss); break;
    case State::Srcset: chain = {E::EscSrcset}; break;
    case State::JS: chain = {E::EscJsValue}; break;
    case State::JSDqStr:
    case State::JSSqStr: chain = {E::EscJsString}; break;
    case State::JSTmplLit: chain = {E::EscJsTemplate}; break;
    case State::JSRegexp: chain = {E::EscJsRegexp}; break;
    case State::CSS: chain = {E::FilterCssValue}; break;
    case State::HTMLComment:
    case State::JSBlockCmt:
    case State::JSLineCmt:
    case State::CSSBlockCmt:
    case State::CSSLineCmt: chain = {E::EscDrop}; break;
    case State::Tag:
    case State::AfterName:
    case State::BeforeValue:
    case State::Error:
    case State::Dead: assert(false && "nudged contexts of actions are never these"); break;
  }
  switch (context.delim) {
    case Delim::None: break;
    case Delim::Double:
    case Delim::Single: chain.push_back(E::EscAttr); break;
    case Delim::Unquoted: chain.push_back(E::EscAttrUnquoted); break;
  }
  return chain;
}

bool isEquivalent(EscaperId id, ast::Builtin builtin) {
  if (builtin == ast::Builtin::Html) return id == EscaperId::EscHtml || id == EscaperId::EscAttr || id == EscaperId::EscRcdata;
  return id == EscaperId::EscUrl || id == EscaperId::NormUrl;
}

// Puts the user's trailing html/urlquery into the chain in place of an equivalent escaper, so that
// the value is not escaped twice; returns false when the chain holds no equivalent.
bool replaceEquivalent(std::vector<EscaperId>& chain, ast::Builtin builtin) {
  const auto found = std::ranges::find_if(chain, [&](EscaperId id) { return isEquivalent(id, builtin); });
  if (found == chain.end()) return false;
  *found = builtin == ast::Builtin::Html ? EscaperId::Html : EscaperId::Urlquery;
  return true;
}

bool Escaper::escapeOutput(const ast::Node& node, const ast::Output& output, ast::List& out, Context& context) {
  auto& prepared = std::get<ast::Output>(out.nodes.emplace_back(node).kind);
  if (!output.pipe.decls.empty()) return true;  // a declaration or assignment prints nothing
  context = nudge(context);
  if (context.url == UrlPart::Unknown) {
    return fail(node.pos.line, fmt::format("{} appears in an ambiguous context within a URL", output.source));
  }
  std::vector<ast::Command>& commands = prepared.pipe.commands;
  ast::Builtin builtin{};
  for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
    if (isEscaperCommand(commands[i], builtin)) {
      return fail(node.pos.line, fmt::format("predefined escaper \"{}\" disallowed in template", builtinName(builtin)));
    }
  }
  prepared.escapers = chainFor(context);
  if (isEscaperCommand(commands.back(), builtin)) {
    // In an unquoted value the user's html would leave spaces and '=' unescaped.
    if (builtin == ast::Builtin::Html && context.delim == Delim::Unquoted) {
      return fail(node.pos.line, "predefined escaper \"html\" disallowed in template");
    }
    const bool replaced = replaceEquivalent(prepared.escapers, builtin);
    if (commands.size() == 1) {
      // `{{html a b}}`: the executor joins the arguments and the chain applies the function.
      prepared.joinArguments = true;
      if (!replaced) prepared.escapers.insert(prepared.escapers.begin(), builtin == ast::Builtin::Html ? EscaperId::Html : EscaperId::Urlquery);
    } else if (replaced) {
      // `{{x | html a}}`: the arguments go along, to be joined with x before the chain runs.
      std::vector<ast::Operand>& operands = commands.back().operands;
      prepared.escaperArguments.assign(std::make_move_iterator(operands.begin() + 1),
                                       std::make_move_iterator(operands.end()));
      commands.pop_back();
    }
  }
  if (context.state == State::JS) context.js = JsCtx::Div;  // a value ends an expression
  return true;
}

// --- Template calls ---

bool Escaper::escapeCall(const ast::Node& node, const ast::Call& call, ast::List& out, Context& context) {
  if (!enter(node)) return false;
  ++depth_;
  Binding binding{};
  const bool bound = bind(node, call.name, context, binding);
  --depth_;
  if (!bound) return false;
  appendCall(out, node, binding);
  context = binding.end;
  return true;
}

void Escaper::appendCall(ast::List& out, const ast::Node& node, const Binding& binding) {
  std::get<ast::Call>(out.nodes.emplace_back(node).kind).callee = binding.body;
}

// A body prepared (or being prepared) for this name and context: published by an earlier
// preparation, or pending in this one. A pending body still in progress is being called from
// within itself: the binding then holds its assumed end context.
bool Escaper::findBinding(std::string_view name, const Context& start, Binding& binding) {
  const std::pair<std::string, Context> key{std::string(name), start};
  if (const auto published = store_.index_.find(key); published != store_.index_.end()) {
    binding = {published->second.body, published->second.end};
    return true;
  }
  const auto pending = pendingIndex_.find(key);
  if (pending == pendingIndex_.end()) return false;
  Pending& entry = pending_[pending->second];
  if (entry.inProgress) entry.recursive = true;
  binding = {entry.body, entry.end};
  return true;
}

bool Escaper::findSource(const ast::Node& node, std::string_view name, TemplateSource& source) {
  const std::optional<TemplateSource> found = templates_(name);
  if (!found) return fail(node.pos.line, fmt::format("no such template {}", detail::quote(name)));
  if (found->body == nullptr) {
    return fail(node.pos.line, fmt::format("{} is an incomplete or empty template", detail::quote(name)));
  }
  source = *found;
  return true;
}

// Binds a call of `name` in `start` to the body prepared for that context, preparing it if needed.
// A body that (directly or through others) calls itself is escaped assuming it ends where it
// started; if it ends elsewhere, once more assuming that end.
bool Escaper::bind(const ast::Node& node, std::string_view name, const Context& start, Binding& binding) {
  if (findBinding(name, start, binding)) return true;
  TemplateSource source;
  if (!findSource(node, name, source)) return false;
  const Mark before = mark();
  if (attempt(name, source, start, start, binding)) return true;
  rollback(before);
  if (!fault_.description.empty()) return false;
  const Context secondGuess = std::move(binding.end);
  if (attempt(name, source, start, secondGuess, binding)) return true;
  rollback(before);
  if (!fault_.description.empty()) return false;
  return failUncomputable(node, name);
}

bool Escaper::failUncomputable(const ast::Node& node, std::string_view name) {
  return fail(node.pos.line, fmt::format("cannot compute output context for template {}", name));
}

// One escaping of `name`'s body from `start`, assuming it ends in `assumed`. Succeeds when there
// was no error and the assumption held wherever it was relied on; `binding.end` holds the end found.
bool Escaper::attempt(std::string_view name, const TemplateSource& source, const Context& start,
                      const Context& assumed, Binding& binding) {
  const std::size_t slot = beginAttempt(name, source, start, assumed);
  PreparedBody& body = *pending_[slot].body;
  const std::string_view outerName = std::exchange(currentName_, body.name);
  const std::string_view outerFile = std::exchange(currentFile_, body.file);
  std::vector<LoopExit>* outerExits = std::exchange(loopExits_, nullptr);
  binding.end = start;
  const bool escaped = escapeList(*source.body, body.body, binding.end);
  currentName_ = outerName;
  currentFile_ = outerFile;
  loopExits_ = outerExits;
  return finishAttempt(slot, escaped, assumed, binding);
}

std::size_t Escaper::beginAttempt(std::string_view name, const TemplateSource& source, const Context& start,
                                  const Context& assumed) {
  fault_ = Fault{};
  auto body = std::make_unique<PreparedBody>(PreparedBody{std::string(name), std::string(source.file), {}});
  const std::size_t slot = pending_.size();
  pending_.push_back(Pending{std::string(name), start, body.get(), assumed, true, false});
  pendingIndex_.emplace(std::pair{std::string(name), start}, slot);
  bodies_.push_back(std::move(body));
  return slot;
}

bool Escaper::finishAttempt(std::size_t slot, bool escaped, const Context& assumed, Binding& binding) {
  Pending& entry = pending_[slot];
  entry.inProgress = false;
  binding.body = entry.body;
  if (!escaped) return false;
  entry.end = binding.end;
  return !entry.recursive || binding.end == assumed;
}

void Escaper::rollback(const Mark& to) {
  for (std::size_t i = to.pending; i < pending_.size(); ++i) pendingIndex_.erase({pending_[i].name, pending_[i].start});
  pending_.resize(to.pending);
  bodies_.resize(to.bodies);
}

void Escaper::publish() {
  for (Pending& entry : pending_) {
    store_.index_.emplace(std::pair{std::move(entry.name), std::move(entry.start)},
                          PreparedStore::Entry{entry.body, std::move(entry.end)});
  }
  for (auto& body : bodies_) store_.bodies_.push_back(std::move(body));
  pending_.clear();
  pendingIndex_.clear();
  bodies_.clear();
}

std::expected<const PreparedBody*, Error> Escaper::prepareName(std::string_view name) {
  const Context start;
  const std::optional<TemplateSource> source = templates_(name);
  if (!source) return std::unexpected(Error{Error::Kind::Undefined, fmt::format("template: {} is undefined", detail::quote(name))});
  if (source->body == nullptr) {
    return std::unexpected(Error{Error::Kind::Undefined,
                                 fmt::format("template: {} is an incomplete or empty template", detail::quote(name))});
  }
  // Bound like a call from element text: a body that an earlier preparation made as a callee is
  // reused, but must still end in element text to be executed on its own.
  Binding binding{};
  const ast::Node entry{};
  if (!bind(entry, name, start, binding)) {
    return std::unexpected(Error{Error::Kind::Prepare,
                                 fmt::format("template: {}:{}: {}", fault_.file, fault_.line, fault_.description)});
  }
  if (binding.end.state != State::Text) {
    return std::unexpected(Error{Error::Kind::Prepare, fmt::format("template: {}: ends in a non-text context: {}", name,
                                                                   toString(binding.end))});
  }
  publish();
  return binding.body;
}

std::expected<const PreparedBody*, Error> prepare(const TemplateLookup& templates, std::string_view name,
                                                  PreparedStore& store) {
  Escaper escaper(templates, store);
  return escaper.prepareName(name);
}

}  // namespace gatehouse::tmpl
