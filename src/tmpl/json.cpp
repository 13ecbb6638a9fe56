// The JSON text of a value, safe to place inside a script element.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "tmpl/escapers.hpp"
#include "tmpl/value.hpp"

namespace gatehouse::tmpl {
namespace {

// Script notation of a number: shortest round-trip digits, positional unless the magnitude is
// below 1e-6 or at least 1e21.
void appendJsonFloat(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no NaN or infinity
    return;
  }
  char buf[64];
  double magnitude = std::fabs(d);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::size_t e = sci.find('e');
    out += sci.substr(0, e);
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

void appendJson(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Nil: out += "null"; return;
    case Value::Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(value.as_int()); return;
    case Value::Kind::Float: appendJsonFloat(out, value.as_float()); return;
    case Value::Kind::String: appendJsonString(out, value.as_string()); return;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& element : value.as_list()) {
        if (!first) out += ',';
        first = false;
        appendJson(out, element);
      }
      out += ']';
      return;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.as_map()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendJson(out, element);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace gatehouse::tmpl
