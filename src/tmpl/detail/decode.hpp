// Decoders for the escaped forms that template text may hold: HTML character references and CSS escapes.
#pragma once

#include <string>
#include <string_view>

namespace gatehouse::tmpl::detail {

// Decodes the character references in attribute text: "&#NN;", "&#xHH;" (the ";" optional; 0,
// surrogates and values past U+10FFFF give U+FFFD), a short list of named references with ";",
// and "&amp" "&lt" "&gt" "&quot" without. Anything else stays as written. Used to follow the
// context of an attribute value, never for output.
[[nodiscard]] std::string decodeCharacterReferences(std::string_view text);

// Decodes CSS escapes (CSS Syntax Level 3, section 4.3.7): "\" + 1-6 hex digits gives that code
// point (one digit fewer when past U+10FFFF), then one white space (CR LF as one) is skipped;
// "\" + any other code point gives that code point; a "\" at the very end is dropped.
[[nodiscard]] std::string decodeCss(std::string_view text);

}  // namespace gatehouse::tmpl::detail
