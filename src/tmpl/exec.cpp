// The executor: walks a prepared body, evaluates pipelines, applies escaper chains, buffers output.
#include "tmpl/exec.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "tmpl/builtins.hpp"
#include "tmpl/escapers.hpp"
#include "tmpl/limits.hpp"

namespace gatehouse::tmpl {
namespace {

using Kind = Value::Kind;

// Unwinds the walk to executeBody at the first execution error; never escapes this file.
struct ExecAbort {
  std::string message;
};

// The result of an evaluation: a reference to a value that outlives the evaluation (the data, a
// literal of the template) or a value of its own. Saves copying strings out of the data.
class Ref {
 public:
  Ref() : ptr_(&nil_) {}
  static Ref to(const Value& v) {
    Ref r;
    r.ptr_ = &v;
    return r;
  }
  explicit Ref(Value owned) : owned_(std::move(owned)), ptr_(nullptr) {}
  Ref(const Ref& other) : owned_(other.owned_), ptr_(other.ptr_) {}
  Ref(Ref&& other) noexcept : owned_(std::move(other.owned_)), ptr_(other.ptr_) {}
  Ref& operator=(Ref other) noexcept {
    owned_ = std::move(other.owned_);
    ptr_ = other.ptr_;
    return *this;
  }
  const Value& get() const { return ptr_ != nullptr ? *ptr_ : owned_; }
  bool isOwned() const { return ptr_ == nullptr; }

 private:
  static const Value nil_;
  Value owned_;
  const Value* ptr_;
};
const Value Ref::nil_{};

// How a list ended: normally or by {{break}} / {{continue}} of the innermost range.
enum class Flow { Normal, Break, Continue };

class Executor {
 public:
  explicit Executor(Sink& sink) : sink_(sink) { buffer_.reserve(kOutputBufferSize); }

  void run(const PreparedBody& body, const Value& data) {
    body_ = &body;
    vars_.push_back({"$", Ref::to(data)});
    static_cast<void>(walkList(body.body, data));
    flush();
  }

  // Output produced before an error reaches the sink before the error is returned.
  void flush() {
    if (buffer_.empty()) return;
    std::string pending = std::exchange(buffer_, {});
    buffer_.reserve(kOutputBufferSize);
    sink_.write(pending);
  }

 private:
  struct Variable {
    std::string_view name;
    Ref value;
  };

  // ---- errors ----------------------------------------------------------------------------

  void at(const ast::Pos& pos, const std::string& source) {
    atPos_ = &pos;
    atSource_ = &source;
  }

  [[noreturn]] [[gnu::noinline]] void fail(std::string_view message) {
    std::string node;
    std::string_view source = atSource_ != nullptr ? std::string_view(*atSource_) : std::string_view();
    node = source.size() > kErrorNodeTextLimit ? std::string(source.substr(0, kErrorNodeTextLimit)) + "..."
                                               : std::string(source);
    ast::Pos pos = atPos_ != nullptr ? *atPos_ : ast::Pos{};
    std::string name;
    base::appendQuoted(name, body_->name);
    throw ExecAbort{fmt::format("template: {}:{}:{}: executing {} at <{}>: {}", body_->file, pos.line, pos.column,
                                name, node, message)};
  }

  void enter() {
    if (++depth_ > kMaxDepth) fail(fmt::format("exceeded maximum template depth ({})", kMaxDepth));
  }
  void leave() { --depth_; }

  // ---- output ----------------------------------------------------------------------------

  void write(std::string_view text) {
    if (text.size() >= kOutputBufferSize) {
      flush();
      sink_.write(text);  // a large text goes out as it is
      return;
    }
    buffer_ += text;
    if (buffer_.size() >= kOutputBufferSize) flush();
  }

  void afterAppend() {
    if (buffer_.size() >= kOutputBufferSize) flush();
  }

  // ---- nodes -----------------------------------------------------------------------------

  Flow walkList(const ast::List& list, const Value& dot) {
    for (const ast::Node& node : list.nodes) {
      Flow flow = walkNode(node, dot);
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }

  // Every handler below is kept out of line: a level of nesting costs only its own small frame.
  [[gnu::noinline]] Flow walkNode(const ast::Node& node, const Value& dot) {
    const ast::Node::Kind& kind = node.kind;
    if (const auto* text = std::get_if<ast::Text>(&kind)) {
      write(text->text);
      return Flow::Normal;
    }
    if (const auto* output = std::get_if<ast::Output>(&kind)) {
      walkOutput(*output, dot);
      return Flow::Normal;
    }
    if (const auto* branch = std::get_if<ast::If>(&kind)) return walkIf(branch->pipe, branch->then, branch->otherwise, dot, false);
    if (const auto* with = std::get_if<ast::With>(&kind)) return walkIf(with->pipe, with->then, with->otherwise, dot, true);
    if (const auto* range = std::get_if<ast::Range>(&kind)) return walkRange(*range, dot);
    if (const auto* call = std::get_if<ast::Call>(&kind)) {
      walkCall(node, *call, dot);
      return Flow::Normal;
    }
    if (std::holds_alternative<ast::Break>(kind)) return Flow::Break;
    return Flow::Continue;
  }

  [[gnu::noinline]] void walkOutput(const ast::Output& output, const Value& dot) {
    if (output.joinArguments) {
      std::span<const ast::Operand> operands(output.pipe.commands.front().operands);
      std::vector<Value> args = evalArgs(operands.subspan(1), dot);
      Value text(joinEscaperArguments(args, NilArgument::LeftOut));
      escapeValue(output.escapers, text, buffer_);
      afterAppend();
      return;
    }
    Ref value = evalPipeline(output.pipe, dot);
    if (!output.pipe.decls.empty()) return;  // a declaration or assignment prints nothing
    if (!output.escaperArguments.empty()) {
      escapeWithArguments(output, value.get(), dot);
    } else {
      escapeValue(output.escapers, value.get(), buffer_);
    }
    afterAppend();
  }

  // `{{x | html a}}`: the function joins its arguments and x into one text, which the whole chain
  // then escapes, so the arguments get no way around the escapers before it.
  [[gnu::noinline]] void escapeWithArguments(const ast::Output& output, const Value& piped, const Value& dot) {
    std::vector<Value> arguments = evalArgs(output.escaperArguments, dot);
    arguments.push_back(piped);
    escapeValue(output.escapers, Value(joinEscaperArguments(arguments, NilArgument::Shown)), buffer_);
  }

  // if and with: the pipeline's declarations live until {{end}}.
  [[gnu::noinline]] Flow walkIf(const ast::Pipe& pipe, const ast::List& then, const ast::List& otherwise, const Value& dot, bool isWith) {
    std::size_t mark = vars_.size();
    Ref value = evalPipeline(pipe, dot);
    enter();
    Flow flow = Flow::Normal;
    if (isTrue(value.get())) {
      flow = walkList(then, isWith ? value.get() : dot);
    } else {
      flow = walkList(otherwise, dot);
    }
    leave();
    vars_.resize(mark);
    return flow;
  }

  [[gnu::noinline]] Flow walkRange(const ast::Range& range, const Value& dot) {
    std::size_t mark = vars_.size();
    // The range holds its own copy: an assignment in the body cannot pull the value away.
    Value ranged = evalPipeline(range.pipe, dot).get();
    enter();
    Flow flow = Flow::Normal;
    if (!iterate(range, ranged)) flow = walkList(range.otherwise, dot);  // may end an enclosing range
    leave();
    vars_.resize(mark);
    return flow;
  }

  // Runs the body once per element; false when there was none.
  [[gnu::noinline]] bool iterate(const ast::Range& range, const Value& ranged) {
    switch (ranged.kind()) {
      case Kind::List: {
        const Value::List& list = ranged.as_list();
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (iteration(range, Value(static_cast<std::int64_t>(i)), list[i]) == Flow::Break) break;
        }
        return !list.empty();
      }
      case Kind::Map: {
        for (const auto& [key, element] : ranged.as_map()) {
          if (iteration(range, Value(key), element) == Flow::Break) break;
        }
        return !ranged.as_map().empty();
      }
      case Kind::Int: return iterateCount(range, ranged.as_int());
      case Kind::Nil: return false;
      case Kind::Bool: case Kind::Float: case Kind::String: break;
    }
    atPipe(range.pipe);
    fail("range can't iterate over " + printForm(ranged));
  }

  bool iterateCount(const ast::Range& range, std::int64_t count) {
    if (range.pipe.decls.size() > 1) {
      atPipe(range.pipe);
      fail(fmt::format("can't use {} to iterate over more than one variable", count));
    }
    for (std::int64_t i = 0; i < count; ++i) {
      Value number(i);
      if (iteration(range, number, number) == Flow::Break) break;
    }
    return count > 0;
  }

  // One iteration with a fresh variable frame: $e (or $i, $e) bound, dot = the element.
  [[gnu::noinline]] Flow iteration(const ast::Range& range, const Value& index, const Value& element) {
    const std::vector<std::string>& decls = range.pipe.decls;
    if (!decls.empty()) {
      bindRangeVariable(range.pipe, decls.size() - 1, element);
      if (decls.size() == 2) bindRangeVariable(range.pipe, 0, index);
    }
    std::size_t mark = vars_.size();
    Flow flow = walkList(range.body, element);
    vars_.resize(mark);
    return flow;
  }

  void bindRangeVariable(const ast::Pipe& pipe, std::size_t which, const Value& value) {
    if (pipe.isAssign) {
      assign(pipe.decls[which], Value(value));
      return;
    }
    // The declarations were pushed by the pipeline, the last one on top.
    std::size_t slot = vars_.size() - pipe.decls.size() + which;
    vars_[slot].value = Ref(Value(value));
  }

  [[gnu::noinline]] void walkCall(const ast::Node& node, const ast::Call& call, const Value& dot) {
    Ref value = call.pipe ? evalPipeline(*call.pipe, dot) : Ref();
    if (call.callee == nullptr) {
      at(node.pos, call.source);
      fail("no such template " + quotedName(call.name));
    }
    at(node.pos, call.source);
    enter();
    // The callee sees only its own variables: $ is its dot.
    const PreparedBody* caller = std::exchange(body_, call.callee);
    std::size_t frame = std::exchange(frame_, vars_.size());
    vars_.push_back({"$", value});
    static_cast<void>(walkList(call.callee->body, value.get()));
    vars_.resize(frame_);
    frame_ = frame;
    body_ = caller;
    leave();
  }

  static std::string quotedName(std::string_view name) {
    std::string out;
    base::appendQuoted(out, name);
    return out;
  }

  void atPipe(const ast::Pipe& pipe) {
    if (!pipe.commands.empty()) at(pipe.commands.front().pos, pipe.commands.front().source);
  }

  // ---- pipelines -------------------------------------------------------------------------

  Ref evalPipeline(const ast::Pipe& pipe, const Value& dot) {
    Ref value;
    bool hasFinal = false;
    for (const ast::Command& command : pipe.commands) {
      value = evalCommand(command, dot, hasFinal ? &value.get() : nullptr);
      hasFinal = true;
    }
    if (!pipe.decls.empty()) bindDeclarations(pipe, value.get());
    return value;
  }

  [[gnu::noinline]] void bindDeclarations(const ast::Pipe& pipe, const Value& value) {
    for (const std::string& name : pipe.decls) {
      if (pipe.isAssign) assign(name, value);
      else vars_.push_back({name, Ref(Value(value))});
    }
  }

  [[gnu::noinline]] void assign(std::string_view name, Value value) {
    for (std::size_t i = vars_.size(); i-- > frame_;) {
      if (vars_[i].name == name) {
        vars_[i].value = Ref(std::move(value));
        return;
      }
    }
    fail(fmt::format("undefined variable: {}", name));
  }

  // `final` is the previous command's value, passed as the last argument.
  Ref evalCommand(const ast::Command& command, const Value& dot, const Value* final) {
    const ast::Operand& first = command.operands.front();
    if (const auto* identifier = std::get_if<ast::Identifier>(&first.term)) {
      std::span<const ast::Operand> args(command.operands);
      return evalFunction(identifier->builtin, args.subspan(1), command.pos, command.source, dot, final);
    }
    if (std::holds_alternative<ast::Nil>(first.term) || command.operands.size() > 1 || final != nullptr) {
      failNotAFunction(first);
    }
    return evalOperand(first, dot);
  }

  [[noreturn]] [[gnu::noinline]] void failNotAFunction(const ast::Operand& first) {
    at(first.pos, first.source);
    if (std::holds_alternative<ast::Nil>(first.term)) fail("nil is not a command");
    fail("can't give argument to non-function " + first.source);
  }

  // A built-in called with `args` (and the piped value); errors point at the whole command.
  [[gnu::noinline]] Ref evalFunction(ast::Builtin builtin, std::span<const ast::Operand> args, const ast::Pos& pos,
                                     const std::string& source, const Value& dot, const Value* final) {
    at(pos, source);
    checkArguments(builtin, args.size() + (final != nullptr ? 1 : 0));
    if (builtin == ast::Builtin::And || builtin == ast::Builtin::Or) return evalLogic(builtin, args, dot, final);
    std::vector<Value> values = evalArgs(args, dot);
    if (final != nullptr) values.push_back(*final);
    at(pos, source);
    return call(builtin, values);
  }

  [[gnu::noinline]] void checkArguments(ast::Builtin builtin, std::size_t count) {
    if (auto arity = checkArity(builtin, count)) fail(*arity);
  }

  [[gnu::noinline]] Ref call(ast::Builtin builtin, std::span<const Value> values) {
    auto result = callBuiltin(builtin, values);
    if (!result) fail(result.error());
    return Ref(std::move(*result));
  }

  // and/or stop at the first argument that decides and do not evaluate the rest.
  [[gnu::noinline]] Ref evalLogic(ast::Builtin builtin, std::span<const ast::Operand> args, const Value& dot, const Value* final) {
    bool stopOn = builtin == ast::Builtin::Or;
    Ref value;
    for (const ast::Operand& arg : args) {
      value = evalOperand(arg, dot);
      if (isTrue(value.get()) == stopOn) return value;
    }
    if (final != nullptr) return Ref(Value(*final));
    return value;
  }

  [[gnu::noinline]] std::vector<Value> evalArgs(std::span<const ast::Operand> args, const Value& dot) {
    std::vector<Value> values;
    values.reserve(args.size() + 1);
    for (const ast::Operand& arg : args) values.push_back(evalOperand(arg, dot).get());
    return values;
  }

  // ---- operands --------------------------------------------------------------------------

  Ref evalOperand(const ast::Operand& operand, const Value& dot) {
    at(operand.pos, operand.source);
    const ast::Operand::Term& term = operand.term;
    if (std::holds_alternative<ast::Dot>(term)) return Ref::to(dot);
    if (const auto* field = std::get_if<ast::Field>(&term)) return evalFields(Ref::to(dot), field->names, operand);
    if (const auto* variable = std::get_if<ast::Variable>(&term)) return evalVariable(*variable, operand);
    if (const auto* literal = std::get_if<ast::Literal>(&term)) return Ref::to(literal->value);
    if (std::holds_alternative<ast::Nil>(term)) return Ref();
    if (const auto* chain = std::get_if<ast::Chain>(&term)) return evalChain(*chain, operand, dot);
    if (const auto* paren = std::get_if<ast::Paren>(&term)) return evalParen(paren->pipe, dot);
    const auto& identifier = std::get<ast::Identifier>(term);
    return evalFunction(identifier.builtin, {}, operand.pos, operand.source, dot, nullptr);
  }

  [[gnu::noinline]] Ref evalChain(const ast::Chain& chain, const ast::Operand& operand, const Value& dot) {
    Ref base = evalOperand(*chain.operand, dot);
    at(operand.pos, operand.source);
    return evalFields(std::move(base), chain.fields, operand);
  }

  [[gnu::noinline]] Ref evalParen(const ast::Pipe& pipe, const Value& dot) {
    enter();
    Ref value = evalPipeline(pipe, dot);
    leave();
    return value;
  }

  [[gnu::noinline]] Ref evalVariable(const ast::Variable& variable, const ast::Operand& operand) {
    for (std::size_t i = vars_.size(); i-- > frame_;) {
      if (vars_[i].name == variable.name) {
        // A copy: a later assignment may replace the variable's value.
        Ref value(Value(vars_[i].value.get()));
        if (variable.fields.empty()) return value;
        return evalFields(std::move(value), variable.fields, operand);
      }
    }
    fail(fmt::format("undefined variable: {}", variable.name));
  }

  // `.a.b` on a map: entries (nil when absent); on nil: nil; on anything else: an error.
  [[gnu::noinline]] Ref evalFields(Ref base, const std::vector<std::string>& names, const ast::Operand& operand) {
    const Value* current = &base.get();
    for (const std::string& name : names) {
      if (current->isNil()) return Ref();
      if (current->kind() != Kind::Map) {
        at(operand.pos, operand.source);
        fail(fmt::format("can't evaluate field {} in type {}", name, kindName(current->kind())));
      }
      const Value::Map& map = current->as_map();
      auto found = map.find(name);
      if (found == map.end()) return Ref();
      current = &found->second;
    }
    if (base.isOwned()) return Ref(Value(*current));  // the base dies with this call
    return Ref::to(*current);
  }

  Sink& sink_;
  std::string buffer_;
  std::vector<Variable> vars_;
  std::size_t frame_ = 0;  // first variable of the template being executed
  const PreparedBody* body_ = nullptr;
  const ast::Pos* atPos_ = nullptr;
  const std::string* atSource_ = nullptr;
  int depth_ = 0;
};

}  // namespace

std::expected<void, Error> executeBody(const PreparedBody& body, const Value& data, Sink& out) {
  Executor executor(out);
  try {
    executor.run(body, data);
  } catch (ExecAbort& abort) {
    executor.flush();
    return std::unexpected(Error{Error::Kind::Exec, std::move(abort.message)});
  }
  return {};
}

}  // namespace gatehouse::tmpl
