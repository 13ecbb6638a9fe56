// The built-in functions: logic, comparison, length, indexing, slicing, printing and escaping.
#include "tmpl/builtins.hpp"

#include <array>

#include <fmt/format.h>

#include "tmpl/detail/utf8.hpp"
#include "tmpl/escapers.hpp"
#include "tmpl/format.hpp"

namespace gatehouse::tmpl {
namespace {

using ast::Builtin;
using Kind = Value::Kind;
using Result = std::expected<Value, std::string>;

// Checks and carries out calls to the built-in functions on arguments that are already values. One
// table gives each function its spelling and argument bounds, and callBuiltin tests the count
// against it before choosing a helper, so helpers can read the required arguments without looking.
// Helpers such as equal, less and position return a bare message, which their callers pass through
// failure to name the function. Printing and escaping append to a string that a wrapper turns into
// a Value. Nothing is kept between calls.
struct BuiltinInfo {
  Builtin builtin;
  std::string_view name;
  std::size_t minArgs;
  std::size_t maxArgs;  // npos: no upper bound
};

// The largest size_t, so the upper-bound test in checkArity holds for every count without a
// special case.
constexpr std::size_t Any = static_cast<std::size_t>(-1);

// Rows must stand in the order of ast::Builtin, because info uses the enumerator's number as the
// index: Not is 2 and finds the third row. A new enumerator needs its row at the same position and
// a larger array size.
constexpr std::array<BuiltinInfo, 19> kBuiltins{{
    {Builtin::And, "and", 1, Any},      {Builtin::Or, "or", 1, Any},
    {Builtin::Not, "not", 1, 1},        {Builtin::Len, "len", 1, 1},
    {Builtin::Index, "index", 1, Any},  {Builtin::Slice, "slice", 1, Any},
    {Builtin::Print, "print", 0, Any},  {Builtin::Printf, "printf", 1, Any},
    {Builtin::Println, "println", 0, Any}, {Builtin::Eq, "eq", 1, Any},
    {Builtin::Ne, "ne", 2, 2},          {Builtin::Lt, "lt", 2, 2},
    {Builtin::Le, "le", 2, 2},          {Builtin::Gt, "gt", 2, 2},
    {Builtin::Ge, "ge", 2, 2},          {Builtin::Html, "html", 0, Any},
    {Builtin::Js, "js", 0, Any},        {Builtin::Urlquery, "urlquery", 0, Any},
    {Builtin::Call, "call", 1, Any},
}};

const BuiltinInfo& info(Builtin builtin) { return kBuiltins[static_cast<std::size_t>(builtin)]; }

// The result converts to any expected whose error is a string, so callers return it directly. For
// Len and "len of nil" the text is "error calling len: len of nil".
std::unexpected<std::string> failure(Builtin builtin, std::string_view message) {
  return std::unexpected(fmt::format("error calling {}: {}", info(builtin).name, message));
}

// ---- comparison ---------------------------------------------------------------------------

bool isBasic(Kind k) { return k == Kind::Bool || k == Kind::Int || k == Kind::Float || k == Kind::String; }

std::expected<bool, std::string> equal(const Value& a, const Value& b) {
  // Nil is settled before the kind checks, so comparing nil with a list gives false, while
  // comparing two lists is an error.
  if (a.isNil() || b.isNil()) return a.isNil() && b.isNil();
  if (!isBasic(a.kind())) return std::unexpected(fmt::format("non-comparable type {}", kindName(a.kind())));
  if (!isBasic(b.kind())) return std::unexpected(fmt::format("non-comparable type {}", kindName(b.kind())));
  // No conversion takes place between kinds: the int 1 and the float 1.0 are an error here, not
  // equal.
  if (a.kind() != b.kind()) return std::unexpected(std::string("incompatible types for comparison"));
  switch (a.kind()) {
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::Int: return a.as_int() == b.as_int();
    case Kind::Float: return a.as_float() == b.as_float();
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Nil: case Kind::List: case Kind::Map: break;
  }
  // Both values have the same basic kind by now, so one of the first four cases has returned.
  std::unreachable();
}

std::expected<bool, std::string> less(const Value& a, const Value& b) {
  auto ordered = [](Kind k) { return k == Kind::Int || k == Kind::Float || k == Kind::String || k == Kind::Bool; };
  // Bool passes this test only to get the more exact message: a bool against an int is reported as
  // incompatible types, while two bools go on to the switch and end as an invalid type.
  if (!ordered(a.kind()) || !ordered(b.kind())) return std::unexpected(std::string("invalid type for comparison"));
  if (a.kind() != b.kind()) return std::unexpected(std::string("incompatible types for comparison"));
  switch (a.kind()) {
    case Kind::Int: return a.as_int() < b.as_int();
    case Kind::Float: return a.as_float() < b.as_float();
    case Kind::String: return a.as_string() < b.as_string();
    case Kind::Bool: case Kind::Nil: case Kind::List: case Kind::Map: break;
  }
  return std::unexpected(std::string("invalid type for comparison"));
}

// Compares the first argument with each later one and stops at the first match, so "eq 2 1 2" is
// true. Arguments after the match are not examined: "eq 1 1 x" is true even when x is a list, but
// "eq 1 x 1" fails.
Result eq(std::span<const Value> args) {
  if (args.size() < 2) return failure(Builtin::Eq, "missing argument for comparison");
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto same = equal(args[0], args[i]);
    if (!same) return failure(Builtin::Eq, same.error());
    if (*same) return Value(true);
  }
  return Value(false);
}

// Derives all four orderings from less and equal. For 3 and 3, less is false and equal is true, so
// lt and gt give false while le and ge give true. Errors carry the name of the function that was
// called, which is why it is passed in.
Result order(Builtin builtin, const Value& a, const Value& b) {
  auto lt = less(a, b);
  if (!lt) return failure(builtin, lt.error());
  bool le = *lt;
  // Equality matters only when the first value is not less; otherwise le is already settled.
  if (!le) {
    auto same = equal(a, b);
    if (!same) return failure(builtin, same.error());
    le = *same;
  }
  if (builtin == Builtin::Lt) return Value(*lt);
  if (builtin == Builtin::Le) return Value(le);
  if (builtin == Builtin::Gt) return Value(!le);
  return Value(!*lt);  // ge
}

// ---- length, index, slice -----------------------------------------------------------------

Result length(const Value& v) {
  // A string's length is its number of bytes, not characters: "é" in UTF-8 has length 2.
  switch (v.kind()) {
    case Kind::String: return Value(static_cast<std::int64_t>(v.as_string().size()));
    case Kind::List: return Value(static_cast<std::int64_t>(v.as_list().size()));
    case Kind::Map: return Value(static_cast<std::int64_t>(v.as_map().size()));
    case Kind::Nil: return failure(Builtin::Len, "len of nil");
    case Kind::Bool: case Kind::Int: case Kind::Float: break;
  }
  return failure(Builtin::Len, fmt::format("len of type {}", kindName(v.kind())));
}

// An index into a list or string of `size` elements: an int with 0 <= i < size (<= size when
// `inclusive`, for slice bounds).
std::expected<std::size_t, std::string> position(const Value& index, std::size_t size, bool inclusive) {
  if (index.isNil()) return std::unexpected(std::string("cannot index slice/array with nil"));
  if (index.kind() != Kind::Int) {
    return std::unexpected(fmt::format("cannot index slice/array with type {}", kindName(index.kind())));
  }
  std::int64_t i = index.as_int();
  auto limit = static_cast<std::int64_t>(size);
  // The comparison is made on signed numbers, so -1 is rejected before the cast could turn it into
  // a huge size. With size 3, index 3 is refused for an element but accepted as a slice bound,
  // where it means the end.
  if (i < 0 || i > limit || (!inclusive && i == limit)) return std::unexpected(fmt::format("index out of range: {}", i));
  return static_cast<std::size_t>(i);
}

std::expected<Value, std::string> indexOnce(const Value& item, const Value& index) {
  switch (item.kind()) {
    case Kind::List: {
      auto at = position(index, item.as_list().size(), false);
      if (!at) return std::unexpected(at.error());
      return item.as_list()[*at];
    }
    case Kind::String: {
      auto at = position(index, item.as_string().size(), false);
      if (!at) return std::unexpected(at.error());
      // A string element is the byte's value as an int from 0 to 255. Without the cast to unsigned
      // char, the byte 0xC3 could come out as -61 instead of 195 where char is signed.
      return Value(static_cast<std::int64_t>(static_cast<unsigned char>(item.as_string()[*at])));
    }
    case Kind::Map: {
      if (index.isNil()) return std::unexpected(std::string("value is nil; should be of type string"));
      if (index.kind() != Kind::String) {
        return std::unexpected(fmt::format("value has type {}; should be string", kindName(index.kind())));
      }
      auto found = item.as_map().find(index.as_string());
      // A missing key is not an error but gives nil; a further index into that nil then fails with
      // "index of nil".
      return found == item.as_map().end() ? Value() : found->second;
    }
    case Kind::Nil: return std::unexpected(std::string("index of nil"));
    case Kind::Bool: case Kind::Int: case Kind::Float: break;
  }
  return std::unexpected(fmt::format("can't index item of type {}", kindName(item.kind())));
}

// Applies the indexes from left to right, each to the result of the one before: "index m "a" 0"
// looks up "a" in m and then takes element 0 of what it found. With no indexes the item itself is
// the result.
Result index(std::span<const Value> args) {
  Value item = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto next = indexOnce(item, args[i]);
    if (!next) return failure(Builtin::Index, next.error());
    item = std::move(*next);
  }
  return item;
}

Result slice(std::span<const Value> args) {
  const Value& item = args[0];
  std::span<const Value> indexes = args.subspan(1);
  if (indexes.size() > 3) return failure(Builtin::Slice, fmt::format("too many slice indexes: {}", indexes.size()));
  std::size_t size = 0;
  switch (item.kind()) {
    case Kind::String:
      if (indexes.size() == 3) return failure(Builtin::Slice, "cannot 3-index slice a string");
      size = item.as_string().size();
      break;
    case Kind::List: size = item.as_list().size(); break;
    case Kind::Nil: return failure(Builtin::Slice, "slice of nil");
    case Kind::Bool: case Kind::Int: case Kind::Float: case Kind::Map:
      return failure(Builtin::Slice, fmt::format("can't slice item of type {}", kindName(item.kind())));
  }
  // Bounds that are not given keep their defaults, the start and the end, so a call without
  // indexes yields the whole item. For "slice "hello" 1 3" they become 1, 3 and 5, and the result
  // is "el".
  std::array<std::size_t, 3> bounds{0, size, size};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    auto at = position(indexes[i], size, true);
    if (!at) return failure(Builtin::Slice, at.error());
    bounds[i] = *at;
  }
  // This check must come before the cuts below: the length is an unsigned difference, which would
  // wrap around if the start lay past the end.
  if (bounds[0] > bounds[1]) return failure(Builtin::Slice, fmt::format("invalid slice index: {} > {}", bounds[0], bounds[1]));
  // The third index is only validated; it has no effect on which elements are returned.
  if (indexes.size() == 3 && bounds[1] > bounds[2]) {
    return failure(Builtin::Slice, fmt::format("invalid slice index: {} > {}", bounds[1], bounds[2]));
  }
  // Strings are cut at byte offsets, so a bound inside a multi-byte character splits it.
  if (item.kind() == Kind::String) return Value(item.as_string().substr(bounds[0], bounds[1] - bounds[0]));
  const Value::List& list = item.as_list();
  return Value(Value::List(list.begin() + static_cast<std::ptrdiff_t>(bounds[0]),
                           list.begin() + static_cast<std::ptrdiff_t>(bounds[1])));
}

// ---- escaping -----------------------------------------------------------------------------

Result escaped(void (*escape)(std::string&, std::string_view), std::span<const Value> args) {
  std::string out;
  // The arguments are joined into one string first and escaped together, so whatever the join puts
  // between them passes through the escaper too.
  escape(out, joinEscaperArguments(args, NilArgument::Shown));
  return Value(std::move(out));
}

// No kind of Value is a function, so every call ends in an error; only the message depends on the
// argument.
Result call(std::span<const Value> args) {
  if (args[0].isNil()) return failure(Builtin::Call, "call of nil");
  return failure(Builtin::Call, fmt::format("non-function of type {}", kindName(args[0].kind())));
}

Result printed(void (*print)(std::string&, std::span<const Value>), std::span<const Value> args) {
  std::string out;
  print(out, args);
  return Value(std::move(out));
}

// The format must itself be a string; it is not converted from another kind. The arguments after
// it may be absent, which leaves an empty span for appendFormatted.
Result printf(std::span<const Value> args) {
  if (args[0].kind() != Kind::String) {
    return failure(Builtin::Printf, fmt::format("wrong type for value; expected string; got {}", kindName(args[0].kind())));
  }
  std::string out;
  appendFormatted(out, args[0].as_string(), args.subspan(1));
  return Value(std::move(out));
}

}  // namespace

// Names match exactly, letter case included. Nothing is returned for an unknown name, leaving the
// caller to decide what that means.
std::optional<Builtin> findBuiltin(std::string_view name) {
  for (const BuiltinInfo& b : kBuiltins) {
    if (b.name == name) return b.builtin;
  }
  return std::nullopt;
}

// The view refers to a string literal in the table, so it stays valid for the whole run of the
// program.
std::string_view builtinSpelling(Builtin builtin) { return info(builtin).name; }

// Returns the error text, or nothing when the count fits. Two arguments to "not" give "wrong
// number of args for not: want 1 got 2". A single argument to "eq" passes here, since its minimum
// is 1, and is refused by eq with its own message.
std::optional<std::string> checkArity(Builtin builtin, std::size_t count) {
  const BuiltinInfo& b = info(builtin);
  if (count >= b.minArgs && count <= b.maxArgs) return std::nullopt;
  if (b.minArgs == b.maxArgs) return fmt::format("wrong number of args for {}: want {} got {}", b.name, b.minArgs, count);
  return fmt::format("wrong number of args for {}: want at least {} got {}", b.name, b.minArgs, count);
}

Result callBuiltin(Builtin builtin, std::span<const Value> args) {
  // Must stay ahead of the switch: the cases below read args[0], args[1] and args.back() with no
  // check of their own.
  if (auto arity = checkArity(builtin, args.size())) return std::unexpected(std::move(*arity));
  switch (builtin) {
    case Builtin::And:
      // The result is the deciding argument itself, not a bool: the first one that is not true, or
      // else the last. The last needs no test because it is returned either way. Or mirrors this
      // with the first true one.
      for (const Value& v : args.first(args.size() - 1)) {
        if (!isTrue(v)) return v;
      }
      return args.back();
    case Builtin::Or:
      for (const Value& v : args.first(args.size() - 1)) {
        if (isTrue(v)) return v;
      }
      return args.back();
    case Builtin::Not: return Value(!isTrue(args[0]));
    case Builtin::Len: return length(args[0]);
    case Builtin::Index: return index(args);
    case Builtin::Slice: return slice(args);
    case Builtin::Print: return printed(appendPrint, args);
    case Builtin::Printf: return printf(args);
    case Builtin::Println: return printed(appendPrintln, args);
    case Builtin::Eq: return eq(args);
    case Builtin::Ne: {
      auto same = equal(args[0], args[1]);
      if (!same) return failure(Builtin::Ne, same.error());
      return Value(!*same);
    }
    case Builtin::Lt: case Builtin::Le: case Builtin::Gt: case Builtin::Ge:
      return order(builtin, args[0], args[1]);
    case Builtin::Html: return escaped(appendHtmlEscaped, args);
    case Builtin::Js: return escaped(appendJsEscaped, args);
    case Builtin::Urlquery: return escaped(appendQueryEscaped, args);
    case Builtin::Call: return call(args);
  }
  std::unreachable();
}

// JavaScript's \u escape names a UTF-16 code unit, so a code point above U+FFFF takes a surrogate pair.
void appendJsCodeUnits(std::string& out, std::uint32_t codePoint) {
  if (codePoint <= 0xFFFF) {
    out += fmt::format("\\u{:04X}", codePoint);
    return;
  }
  const std::uint32_t offset = codePoint - 0x10000;
  out += fmt::format("\\u{:04X}\\u{:04X}", 0xD800 + (offset >> 10), 0xDC00 + (offset & 0x3FF));
}

void appendJsEscaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      detail::CodePoint ch = detail::decodeUtf8(text, i);
      // Bytes that are not valid UTF-8 are copied unchanged, as are printable characters; only
      // valid but unprintable code points are escaped. The loop relies on a length of at least 1
      // to advance.
      if (!ch.valid || detail::isPrintableCodePoint(ch.value)) out.append(text, i, ch.length);
      else appendJsCodeUnits(out, ch.value);
      i += ch.length;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '<': out += "\\u003C"; break;
      case '>': out += "\\u003E"; break;
      case '&': out += "\\u0026"; break;
      case '=': out += "\\u003D"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
    ++i;
  }
}

void appendPrint(std::string& out, std::span<const Value> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool isString = args[i].kind() == Kind::String;
    // A space goes only between two neighbours that are both not strings: 1, 2, "a", 3 prints as
    // "1 2a3".
    if (i > 0 && !isString && args[i - 1].kind() != Kind::String) out += ' ';
    appendPrintForm(out, args[i]);
  }
}

void appendPrintln(std::string& out, std::span<const Value> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Unlike appendPrint, this separates strings too, so "a" and "b" print as "a b" and a newline;
    // without arguments only the newline is written.
    if (i > 0) out += ' ';
    appendPrintForm(out, args[i]);
  }
  out += '\n';
}

}  // namespace gatehouse::tmpl
