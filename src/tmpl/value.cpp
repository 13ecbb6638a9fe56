// Values: kind names, truth and the print form.
#include "tmpl/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace gatehouse::tmpl {

// Turns template values into text and truth by switching on their kind. printForm starts an empty
// string and hands it to appendPrintForm, which calls itself for the elements of lists and maps
// and passes floats to appendFloat. appendText sits on top for output and differs from the print
// form only for a nil at the top level. The append functions add to the end of the caller's string
// and keep what it already holds.
std::string_view kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Nil: return "nil";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::Float: return "float";
    case Value::Kind::String: return "string";
    case Value::Kind::List: return "list";
    case Value::Kind::Map: return "map";
  }
  return "nil";
}

bool isTrue(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Nil: return false;
    case Value::Kind::Bool: return value.as_bool();
    case Value::Kind::Int: return value.as_int() != 0;
    // NaN compares unequal to zero and so counts as true; -0.0 counts as false.
    case Value::Kind::Float: return value.as_float() != 0.0;
    case Value::Kind::String: return !value.as_string().empty();
    case Value::Kind::List: return !value.as_list().empty();
    case Value::Kind::Map: return !value.as_map().empty();
  }
  return false;
}

void appendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  // atoi needs a terminated string, hence the copy; it accepts the sign and leading zero, so "+05"
  // gives 5.
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (negative) out += '-';
  // Plain notation covers exponents -4 to 5: 100000 stays as it is, 1000000 becomes "1e+06" and
  // 0.00001 becomes "1e-05".
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return;
  }
  if (exponent < 0) {
    out += "0.";
    // For 0.0015 the digits are "15" and the exponent is -3, so two zeros go between the point and
    // the digits.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  auto intDigits = static_cast<std::size_t>(exponent) + 1;
  // A whole number gets no point, so 2.0 prints as "2"; 1200.0 has digits "12" and needs two zeros
  // to fill four places.
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
    return;
  }
  out.append(digits, 0, intDigits);
  out += '.';
  out.append(digits, intDigits);
}

void appendPrintForm(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Nil: out += "<nil>"; return;
    case Value::Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(value.as_int()); return;
    case Value::Kind::Float: appendFloat(out, value.as_float()); return;
    case Value::Kind::String: out += value.as_string(); return;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& element : value.as_list()) {
        if (!first) out += ' ';
        first = false;
        appendPrintForm(out, element);
      }
      out += ']';
      return;
    }
    case Value::Kind::Map: {
      out += "map[";
      bool first = true;
      // The map iterates in byte order of its keys, so equal maps print alike.
      for (const auto& [key, element] : value.as_map()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        appendPrintForm(out, element);
      }
      out += ']';
      return;
    }
  }
}

std::string printForm(const Value& value) {
  std::string out;
  appendPrintForm(out, value);
  return out;
}

// A nil inside a list or map still prints as "<nil>", because the nested elements go through
// appendPrintForm.
void appendText(std::string& out, const Value& value) {
  if (value.kind() == Value::Kind::String) {
    out += value.as_string();
  } else if (!value.isNil()) {
    appendPrintForm(out, value);
  }
}

}  // namespace gatehouse::tmpl
