// The values templates work on: nil, bool, int, float, string, list and map, with their print forms.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gatehouse::tmpl {

class Value {
 public:
  enum class Kind : std::uint8_t { Nil, Bool, Int, Float, String, List, Map };
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;  // std::string orders bytes as unsigned

  Value() = default;  // nil
  explicit Value(bool b) : v_(b) {}
  explicit Value(std::int64_t i) : v_(i) {}
  explicit Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  explicit Value(double d) : v_(d) {}
  explicit Value(std::string s) : v_(std::move(s)) {}
  explicit Value(std::string_view s) : v_(std::string(s)) {}
  explicit Value(const char* s) : v_(std::string(s)) {}
  explicit Value(List list) : v_(std::make_shared<const List>(std::move(list))) {}
  explicit Value(Map map) : v_(std::make_shared<const Map>(std::move(map))) {}

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(v_.index()); }
  [[nodiscard]] bool isNil() const { return kind() == Kind::Nil; }

  // Accessors; the kind must match.
  [[nodiscard]] bool as_bool() const { return std::get<bool>(v_); }
  [[nodiscard]] std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  [[nodiscard]] double as_float() const { return std::get<double>(v_); }
  [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(v_); }
  [[nodiscard]] const List& as_list() const { return *std::get<std::shared_ptr<const List>>(v_); }
  [[nodiscard]] const Map& as_map() const { return *std::get<std::shared_ptr<const Map>>(v_); }

 private:
  // Lists and maps are shared and immutable, so copying a value is cheap.
  std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<const List>,
               std::shared_ptr<const Map>>
      v_;
};

// "nil", "bool", "int", "float", "string", "list", "map".
[[nodiscard]] std::string_view kindName(Value::Kind kind);

// Truth: nil, false, 0, 0.0, "", the empty list and the empty map are false.
[[nodiscard]] bool isTrue(const Value& value);

// The print form: "<nil>", true/false, decimal integers, shortest round-trip floats ("1e+06"), a
// string as is, "[a b]" for lists and "map[k:v]" for maps.
void appendPrintForm(std::string& out, const Value& value);
[[nodiscard]] std::string printForm(const Value& value);

// The text that escapers receive: a string as is, nil as nothing, anything else its print form.
void appendText(std::string& out, const Value& value);

// The shortest decimal digits that read back as `d`: "1.5", "1e+06", "1e-05".
void appendFloat(std::string& out, double d);

// The JSON text of the value (no padding around it): null, true, 42, 1.5e-7, "a\u003cb", [1,"a"],
// {"k":"v"}; in a string `<`, `>`, `&`, U+2028 and U+2029 are escaped and every invalid UTF-8
// byte becomes \ufffd, so the text is safe inside a script element.
void appendJson(std::string& out, const Value& value);

}  // namespace gatehouse::tmpl
