// Helpers shared by the template engine's tests: a collecting sink, JSON-like data, one-file renders.
#pragma once

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tmpl/set.hpp"
#include "tmpl/sink.hpp"
#include "tmpl/value.hpp"

namespace gatehouse::tmpl::testing {

// Gathers what the executor writes into one string and counts the calls. An empty write throws, so
// a test fails if the engine ever calls its sink with nothing to say.
class StringSink final : public Sink {
 public:
  void write(std::string_view bytes) override {
    if (bytes.empty()) throw std::logic_error("empty write");
    text += bytes;
    ++writes;
  }
  std::string text;
  int writes = 0;
};

// Data in the tests' notation: {…} / […] / numbers / "strings" / true / false / null (nil).
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  Value read() {
    skip();
    if (at('{')) return object();
    if (at('[')) return array();
    if (at('"')) return Value(string());
    // The comma operator moves past the word before the value is returned. Only the prefix is
    // compared, so in "trueish" the reader stops before "ish".
    if (s_.substr(i_).starts_with("true")) return i_ += 4, Value(true);
    if (s_.substr(i_).starts_with("false")) return i_ += 5, Value(false);
    if (s_.substr(i_).starts_with("null")) return i_ += 4, Value();
    return number();
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  void expect(char c) {
    skip();
    if (!at(c)) throw std::invalid_argument("bad test data: " + std::string(s_));
    ++i_;
  }
  Value object() {
    Value::Map map;
    expect('{');
    skip();
    // Commas are optional here: {"a":1 "b":2} and a trailing comma both read. Text that ends
    // before the brace throws, because string() then finds no opening quote.
    while (!at('}')) {
      skip();
      std::string key = string();
      expect(':');
      // A repeated key overwrites the earlier value.
      map[key] = read();
      skip();
      if (at(',')) ++i_;
      skip();
    }
    ++i_;
    return Value(std::move(map));
  }
  Value array() {
    Value::List list;
    expect('[');
    skip();
    while (!at(']')) {
      list.push_back(read());
      skip();
      if (at(',')) ++i_;
      skip();
    }
    ++i_;
    return Value(std::move(list));
  }
  std::string string() {
    expect('"');
    std::string out;
    while (!at('"')) {
      // A backslash is dropped and the next byte is taken as it is: \" gives a quote, but \n gives
      // the letter n.
      if (at('\\')) ++i_;
      out += s_[i_++];
    }
    ++i_;
    return out;
  }
  Value number() {
    std::size_t start = i_;
    bool isFloat = false;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || std::string_view("+-.eE").find(s_[i_]) != std::string_view::npos)) {
      // One '.', 'e' or 'E' makes the number a double: 3 is an integer, 3.0 and 3e0 are floats.
      isFloat = isFloat || std::string_view(".eE").find(s_[i_]) != std::string_view::npos;
      ++i_;
    }
    std::string text(s_.substr(start, i_ - start));
    // Taking no character means the text is no value. Throwing here also ends the loop in array(),
    // which would otherwise retry the same position forever.
    if (text.empty()) throw std::invalid_argument("bad test data: " + std::string(s_));
    if (isFloat) return Value(std::strtod(text.c_str(), nullptr));
    return Value(static_cast<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10)));
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Reading stops after the first value; text behind it is not looked at.
inline Value json(std::string_view text) { return JsonReader(text).read(); }

struct Rendered {
  std::string output;
  std::string error;  // empty when parse and execute succeeded
};

// Parses `text` as t.tmpl into a fresh set and executes it with `data`.
inline Rendered render(std::string_view text, const Value& data = Value()) {
  Set set;
  Rendered result;
  if (auto parsed = set.parse("t.tmpl", text); !parsed) {
    result.error = parsed.error().message;
    return result;
  }
  StringSink sink;
  if (auto executed = set.execute("t.tmpl", data, sink); !executed) result.error = executed.error().message;
  // Copied even when execution failed, so a test can check what was written before the error.
  // After a parse error the output stays empty.
  result.output = sink.text;
  return result;
}

}  // namespace gatehouse::tmpl::testing
