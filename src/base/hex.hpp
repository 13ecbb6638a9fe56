// The hexadecimal digits, shared by everything that prints bytes or numbers in hex.
#pragma once

namespace gatehouse::base {

// The digit of each value from 0 to 15: LowerHexDigits[value & 0xF].
inline constexpr char LowerHexDigits[] = "0123456789abcdef";
inline constexpr char UpperHexDigits[] = "0123456789ABCDEF";

inline constexpr const char* hexDigits(bool upper) { return upper ? UpperHexDigits : LowerHexDigits; }

}  // namespace gatehouse::base
