// The run mode, fixed from GATEHOUSE_MODE before main, and the debug notes it enables.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace gatehouse::web {

enum class RunMode { Debug, Release, Test };

// The process's run mode; an unrecognised GATEHOUSE_MODE ended the process before main.
RunMode runMode();
inline bool isDebugging() { return runMode() == RunMode::Debug; }

// Selects the run mode from code, in place of GATEHOUSE_MODE; call it during start-up only, before
// the web application is created and any request task runs.
void setMode(RunMode mode);

// Writes the two notes of creating a web application with its default chain (debug mode only).
void printCreationNotes();

// Writes "[GATEHOUSE-debug] " + the filled format (a line feed appended when the format lacks one)
// to standard output in one write; only in debug mode.
void debugNoteV(std::string_view format, fmt::format_args args);

template <class... Args>
void debugNote(fmt::format_string<Args...> format, Args&&... args) {
  if (!isDebugging()) return;
  fmt::string_view text = format;
  debugNoteV(std::string_view{text.data(), text.size()}, fmt::make_format_args(args...));
}

}  // namespace gatehouse::web
