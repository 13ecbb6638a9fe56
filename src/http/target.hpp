// The request target: its four forms, the path and query split, and percent-decoding of the path.
#pragma once

#include <string>
#include <string_view>

namespace gatehouse::http {

// RFC 9112 section 3.2.
enum class TargetForm {
  Asterisk,   // "*"
  Origin,     // "/path?query"
  Absolute,   // "scheme:..." e.g. "http://host:port/path?query"; authority checked when present
  Authority,  // "host:port", accepted for CONNECT only
};

struct TargetParts {
  TargetForm form = TargetForm::Origin;
  std::string_view rawPath;   // still percent-encoded; "*" for Asterisk, empty for Authority
  std::string_view rawQuery;  // after the first "?", not decoded; empty without one
  bool hasQuery = false;      // a "?" is present (possibly with nothing after it)
};

// Splits and checks `target` of a request with `method`. Returns false when the target is of no
// accepted form: empty, a control byte or DEL anywhere, a malformed scheme, host or port, or a
// malformed percent escape in the path (the query may hold anything but control bytes).
[[nodiscard]] bool splitTarget(std::string_view method, std::string_view target, TargetParts& parts);

// Percent-decodes `rawPath` into `out` (cleared first; reuse it so it stops allocating). "+"
// stays "+". Returns false, with `out` unspecified, on a "%" not followed by two hex digits.
[[nodiscard]] bool decodePath(std::string_view rawPath, std::string& out);

}  // namespace gatehouse::http
