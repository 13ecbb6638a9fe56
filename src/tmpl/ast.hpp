// Parsed templates: the node types of a body, shared by the parser, preparation and the executor.
//
// Preparation (escape.hpp) takes a parsed body (`ast::List`) and produces a `PreparedBody` whose
// `body` is an AST of these same node types, where
//   (a) Text nodes hold the text as rewritten for its context,
//   (b) each Output node carries the escaper chain `escapers` (applied in order to the pipeline's
//       value, the last escaper's output is written; see escapers.hpp) and, when the pipeline was
//       the single command `html a b …` / `urlquery a b …`, `joinArguments`,
//   (c) each Call node carries `callee`, the prepared body bound for the calling context.
// A parsed (unprepared) body has empty chains and null callees. The executor runs prepared bodies
// only; it never analyses HTML and never looks a name up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tmpl/value.hpp"

namespace gatehouse::tmpl {

enum class EscaperId : std::uint8_t;  // escapers.hpp
struct PreparedBody;

namespace ast {

// Where a node starts in its file: byte offset, line (from 1) and byte column (from 0).
struct Pos {
  std::uint32_t offset = 0;
  std::uint32_t line = 1;
  std::uint32_t column = 0;
};

// A copyable owning pointer: nodes are plain values, so a body can be copied for another context.
template <class T>
class Box {
 public:
  explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = std::make_unique<T>(*other.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

// The built-in functions, resolved by the parser (an unknown name is a parse error).
enum class Builtin : std::uint8_t {
  And, Or, Not, Len, Index, Slice, Print, Printf, Println,
  Eq, Ne, Lt, Le, Gt, Ge, Html, Js, Urlquery, Call,
};

// ---- operands -------------------------------------------------------------------------------

struct Operand;

// `a | b c` : the commands in order; from the second on the previous value is the last argument.
struct Command {
  Pos pos;
  std::string source;  // the command as written, for error messages ("index .l 5")
  std::vector<Operand> operands;  // never empty
};

struct Pipe {
  Pos pos;
  std::vector<std::string> decls;  // declared or assigned variables, with "$" ("$i", "$e"); 0-2
  bool isAssign = false;           // `=` rather than `:=`
  std::vector<Command> commands;   // never empty
};

struct Dot {};                                   // `.`
struct Field { std::vector<std::string> names; };  // `.a.b` : names {"a", "b"}, starting at dot
struct Variable {                                // `$x.a.b` : name "$x", fields {"a", "b"}
  std::string name;
  std::vector<std::string> fields;
};
struct Chain {                                   // `(pipeline).a.b`, `(index . 0).x`
  Box<Operand> operand;
  std::vector<std::string> fields;
};
struct Identifier {                              // a built-in's name
  Builtin builtin;
  std::string name;
};
struct Literal { Value value; };                 // number, string, character, bool
struct Nil {};                                   // `nil`
struct Paren { Pipe pipe; };                     // `(pipeline)`

struct Operand {
  using Term = std::variant<Dot, Field, Variable, Chain, Identifier, Literal, Nil, Paren>;
  Pos pos;
  std::string source;  // as written, for error messages (".s.x")
  Term term;
};

// ---- nodes ----------------------------------------------------------------------------------

struct Node;

struct List {
  std::vector<Node> nodes;
};

struct Text {
  std::string text;  // after trim markers; Pos is that of its first byte
};

// `{{pipeline}}`: prints the pipeline's value (nothing when it declares or assigns).
struct Output {
  std::string source;  // "{{.y}}": the action with its inner white space and trim markers removed
  Pipe pipe;
  // Set by preparation (empty in a parsed body).
  std::vector<EscaperId> escapers;
  // Set by preparation when the pipeline is the single command `html a b …` or `urlquery a b …`
  // that is to be treated as an escaper: the executor evaluates the operands after the identifier,
  // joins them with joinEscaperArguments and passes that string to `escapers`.
  bool joinArguments = false;
  // Set by preparation when a trailing `| html a …` / `| urlquery a …` took the place of an
  // equivalent escaper in `escapers`: its arguments. The executor joins them and the pipeline's
  // value as the function joins its arguments, and passes that string to `escapers`.
  std::vector<Operand> escaperArguments;
};

// `{{if p}}then{{else}}otherwise{{end}}`; `{{else if q}}` is an If as the only node of otherwise.
struct If {
  Pipe pipe;
  List then;
  List otherwise;
};

// `{{with p}}then{{else}}otherwise{{end}}`; `{{else with q}}` nests like else if.
struct With {
  Pipe pipe;
  List then;
  List otherwise;
};

// `{{range p}}body{{else}}otherwise{{end}}`.
struct Range {
  Pipe pipe;
  List body;
  List otherwise;
};

// `{{template "name" p}}` (also the call half of a block).
struct Call {
  std::string source;  // "{{template \"name\" .}}"
  std::string name;
  std::optional<Pipe> pipe;                // absent: dot is nil in the callee
  const PreparedBody* callee = nullptr;    // set by preparation
};

struct Break {};
struct Continue {};

struct Node {
  using Kind = std::variant<Text, Output, If, With, Range, Call, Break, Continue>;
  Pos pos;
  Kind kind;
};

}  // namespace ast

// A body prepared for one context: what the executor runs. Owned by the set's prepared store;
// immutable once published.
struct PreparedBody {
  std::string name;  // the template's name (execution errors: executing "NAME")
  std::string file;  // the file name given to the parse that produced it (error locations)
  ast::List body;
};

}  // namespace gatehouse::tmpl
