// Text in double quotes with backslash escapes, so that any bytes a client sent print safely.
#pragma once

#include <string>
#include <string_view>

namespace gatehouse::base {

// Appends `text` escaped, without the surrounding quotes. The text is read as UTF-8 character by
// character: printable characters (Unicode letters, marks, numbers, punctuation, symbols, and the
// ASCII space) stay as they are, except '"' and '\\', which get a backslash; \a \b \f \n \r \t \v
// for those controls; \xHH for other C0 controls and DEL; \uHHHH or \UHHHHHHHH for every other
// character that does not print; and \xHH for each byte that does not start a valid sequence
// (stray continuation bytes, overlong forms, encoded surrogates, beyond U+10FFFF), after which
// decoding resumes at the next byte. Hex digits are lower case.
void appendEscaped(std::string& out, std::string_view text);

// Appends `text` escaped as above, between double quotes.
void appendQuoted(std::string& out, std::string_view text);

}  // namespace gatehouse::base
