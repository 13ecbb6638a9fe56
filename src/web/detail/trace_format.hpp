// The stack trace of a failure report: one location line per frame, and the source line when the
// source file can be read on this machine.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/stacktrace.hpp"

namespace gatehouse::web::detail {

// The function's name (without the compiler's " [clone .cold]" marks) cut after its last "/" and
// then after its first ".", with every middle dot (U+00B7) read as "."; "???" for a frame whose
// function is unknown.
[[nodiscard]] std::string shortFunctionName(std::string_view fullName);

// Line `number` of `text`, counting from 1, the text split at every "\n", with white space removed
// at both ends; "???" when the number is below 1 or past the last piece.
[[nodiscard]] std::string_view sourceLine(std::string_view text, int number);

// Innermost frame first: "file:line (0xpc)\n", then "\tshortName: source line\n" when the file
// can be read now. Each file is read when a frame needs it; the file read last serves the frames
// that follow it, and a file that cannot be read is tried again at its next frame.
[[nodiscard]] std::string formatTrace(std::span<const base::Frame> frames);

}  // namespace gatehouse::web::detail
